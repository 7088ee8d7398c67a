/* The public header must compile as plain C. */
#include "zelcore/zelcore.h"

int zelHeaderIsPlainC(void) {
    ZelTriggerTransferRequest request = {0};
    request.kind = ZEL_TRANSFER_TRANSITION;
    return request.transition.kind == ZEL_TRANSFER_TRANSITION ? (int)sizeof(ZelResourceInfo) : 0;
}
