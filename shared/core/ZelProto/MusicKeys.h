#pragma once

namespace kx::data {
class MusicKeyScale;
}  // namespace kx::data

namespace zel {

// How chord transposition reads a stored key: a key number outside the declared range counts as
// C and any scale but minor as major. The message itself keeps whatever number arrived.
struct MusicKeyReading {
    int key = 0;  // a kx::data::MusicKeyScale_MusicKey value
    bool minor = false;
};

MusicKeyReading ReadMusicKey(const kx::data::MusicKeyScale& key);

}  // namespace zel
