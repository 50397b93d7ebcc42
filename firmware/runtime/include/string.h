/* The only C-library declarations the freestanding device builds have: the
   compiler emits calls to these, and the LZMA decoder includes this header. */
#ifndef ZELMARK_RUNTIME_STRING_H
#define ZELMARK_RUNTIME_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *Destination, const void *Source, size_t Length);
void *memmove(void *Destination, const void *Source, size_t Length);
void *memset(void *Buffer, int Value, size_t Length);

#ifdef __cplusplus
}
#endif

#endif
