/*
 * Reads a stored key into plain values, checking the number against the generated MIN and MAX
 * because the message may hold one outside them, such as -1.
 */
#include "MusicKeys.h"

#include "musicKeyScale.pb.h"

namespace zel {

using namespace kx::data;

MusicKeyReading ReadMusicKey(const MusicKeyScale& key) {
    MusicKeyReading reading;
    const int number = key.music_key();
    reading.key = (number >= MusicKeyScale_MusicKey_MusicKey_MIN &&
                   number <= MusicKeyScale_MusicKey_MusicKey_MAX)
                      ? number
                      : MusicKeyScale_MusicKey_MUSIC_KEY_C;
    reading.minor = key.music_scale() == MusicKeyScale_MusicScale_MUSIC_SCALE_MINOR;
    return reading;
}

}  // namespace zel
