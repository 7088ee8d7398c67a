/*
 * Supplies byte streams over memory and over regular files, and drains one into a vector under a
 * size cap. The memory factories all end in Borrow and differ only in what keeps the bytes alive.
 * A file stream takes its size once, on opening, and tracks its end with both that size and a flag
 * set by short reads. The draining loop relies on a short read meaning the end.
 */
#include "kxgfx/codec/Stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace kxgfx {

std::unique_ptr<MemoryStream> MemoryStream::Borrow(const void* bytes, size_t size) {
    std::unique_ptr<MemoryStream> s(new MemoryStream);
    s->bytes_ = static_cast<const uint8_t*>(bytes);
    s->size_ = bytes ? size : 0;
    return s;
}

std::unique_ptr<MemoryStream> MemoryStream::Copy(const void* bytes, size_t size) {
    auto copy = std::make_shared<std::vector<uint8_t>>();
    if (bytes && size) {
        copy->assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    }
    // Pointer and size are taken before the move, which leaves copy null; the vector itself stays
    // where it is, so p remains valid.
    const void* p = copy->data();
    const size_t n = copy->size();
    return Share(std::move(copy), p, n);
}

std::unique_ptr<MemoryStream> MemoryStream::Share(std::shared_ptr<const void> owner,
                                                  const void* bytes, size_t size) {
    std::unique_ptr<MemoryStream> s = Borrow(bytes, size);
    s->owner_ = std::move(owner);
    return s;
}

std::unique_ptr<MemoryStream> MemoryStream::Make(DataPtr data) {
    if (!data) {
        return Borrow(nullptr, 0);
    }
    const void* p = data->data();
    const size_t n = data->size();
    return Share(std::move(data), p, n);
}

size_t MemoryStream::read(void* buffer, size_t size) {
    // pos_ never passes size_, so the subtraction cannot wrap.
    const size_t n = std::min(size, size_ - pos_);
    if (buffer && n) {
        std::memcpy(buffer, bytes_ + pos_, n);
    }
    pos_ += n;
    return n;
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return nullptr;
    }
    struct stat st;
    // Checked on the open descriptor, so the answer concerns the very file that will be read.
    // fopen alone may accept a directory.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    std::unique_ptr<FileStream> s(new FileStream);
    s->file_ = f;
    s->size_ = size_t(st.st_size);
    return s;
}

FileStream::~FileStream() {
    if (file_) {
        std::fclose(file_);
    }
}

size_t FileStream::read(void* buffer, size_t size) {
    if (!buffer) {
        const long here = std::ftell(file_);
        // fseek can move beyond the end without failing, so a skip is clamped by hand: at 90 in a
        // 100-byte file, skipping 20 moves 10 and sets eof_.
        const size_t left = here < 0 ? 0 : size_ - std::min(size_, size_t(here));
        const size_t n = std::min(size, left);
        if (std::fseek(file_, long(here + long(n)), SEEK_SET) != 0) {
            return 0;
        }
        eof_ = n < size;
        return n;
    }
    const size_t n = std::fread(buffer, 1, size, file_);
    if (n < size) {
        eof_ = true;
    }
    return n;
}

bool FileStream::isAtEnd() const {
    // Covers a file that became shorter after opening, where the position never reaches size_.
    if (eof_) {
        return true;
    }
    const long here = std::ftell(file_);
    return here < 0 || size_t(here) >= size_;
}

bool FileStream::rewind() {
    eof_ = false;
    return std::fseek(file_, 0, SEEK_SET) == 0;
}

bool FileStream::length(size_t* out) const {
    *out = size_;
    return true;
}

bool ReadStreamFully(Stream& stream, std::vector<uint8_t>* out, size_t maxBytes) {
    out->clear();
    size_t known = 0;
    if (stream.length(&known)) {
        if (known > maxBytes) {
            return false;
        }
        out->reserve(known);
    }
    uint8_t chunk[64 * 1024];
    for (;;) {
        const size_t n = stream.read(chunk, sizeof chunk);
        if (out->size() + n > maxBytes) {
            out->clear();
            return false;
        }
        out->insert(out->end(), chunk, chunk + n);
        // A stream of 150,000 bytes arrives as 65,536, 65,536 and 18,928. One of exactly 65,536
        // needs a second read, which returns 0 and ends the loop.
        if (n < sizeof chunk) {
            return true;
        }
    }
}

bool ReadFileFully(const std::string& path, std::vector<uint8_t>* out, size_t maxBytes) {
    auto s = FileStream::Open(path);
    return s && ReadStreamFully(*s, out, maxBytes);
}

}  // namespace kxgfx
