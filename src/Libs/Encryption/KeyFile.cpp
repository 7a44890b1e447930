#include "Libs/Encryption/KeyFile.h"

#include "Libs/File/File.h"

int KeyFile_Write(const char *path, const void *data, size_t length, int exclusive)
{
    return File_WriteAtomic(path, data, length, KEYFILE_MODE, exclusive);
}
