/*
 * Turns a grid position into one direction bit: position 0 gives 1, position 8 gives 256.
 */
#include "EffectValues.h"

#include "effects.pb.h"

namespace zel {

using namespace kx::data;

int EffectDirectionFromPosition(int position) {
    if (position < 0 || position > 8) {
        return Effect_EffectVariable_EffectDirection_EffectDirection_EFFECT_DIRECTION_NONE;
    }
    return 1 << position;
}

}  // namespace zel
