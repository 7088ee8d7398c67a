/* The media export header compiles as plain C. */
#include "zelcore/zel_media.h"

int zel_media_header_is_plain_c(void) { return (int)sizeof(ZelMediaCallback); }
