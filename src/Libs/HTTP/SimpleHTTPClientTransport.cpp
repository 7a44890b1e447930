/* stands in until the TCP and TLS clients are built */
/* Without them no request can reach a server: every carrier fails to be
 * made, so every entry point reports that its client could not be made. */
#include "Libs/HTTP/SimpleHTTPClient.h"

int SimpleHTTPClient_DefaultTransport(const yuarel *url, SimpleHTTPClientTransport *out)
{
    (void)url;
    (void)out;
    return -1;
}
