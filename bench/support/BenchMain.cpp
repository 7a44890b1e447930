/* The main of every benchmark program that has none of its own. */
#include "BenchSupport.h"

int main(int argc, char **argv)
{
    return Bench_Main(argc, argv);
}
