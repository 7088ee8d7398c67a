#pragma once
// Byte streams the decoders, the XML model and SVG read from. A stream is used by one thread.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kxgfx/Data.h"

namespace kxgfx {

class Stream {
public:
    virtual ~Stream() = default;
    // Copies up to size bytes into buffer (or skips them when buffer is null); returns how many.
    // Fewer than asked means the end was reached or reading failed.
    virtual size_t read(void* buffer, size_t size) = 0;
    virtual bool isAtEnd() const = 0;
    virtual bool rewind() { return false; }
    // Total size when known up front (files and memory); false when unknown.
    virtual bool length(size_t* out) const { return false; }
};

// Over bytes in memory: borrowed (the caller keeps them alive) or owned.
class MemoryStream final : public Stream {
public:
    static std::unique_ptr<MemoryStream> Borrow(const void* bytes, size_t size);
    static std::unique_ptr<MemoryStream> Copy(const void* bytes, size_t size);
    // Shares bytes held elsewhere; `owner` keeps them alive.
    static std::unique_ptr<MemoryStream> Share(std::shared_ptr<const void> owner,
                                               const void* bytes, size_t size);
    // Over a data block, kept alive by the stream.
    static std::unique_ptr<MemoryStream> Make(DataPtr data);

    size_t read(void* buffer, size_t size) override;
    bool isAtEnd() const override { return pos_ >= size_; }
    bool rewind() override {
        pos_ = 0;
        return true;
    }
    bool length(size_t* out) const override {
        *out = size_;
        return true;
    }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }

private:
    MemoryStream() = default;
    std::shared_ptr<const void> owner_;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

class FileStream final : public Stream {
public:
    // Null when the file cannot be opened for reading (or is not a regular file).
    static std::unique_ptr<FileStream> Open(const std::string& path);
    ~FileStream() override;

    size_t read(void* buffer, size_t size) override;
    bool isAtEnd() const override;
    bool rewind() override;
    bool length(size_t* out) const override;

private:
    FileStream() = default;
    std::FILE* file_ = nullptr;
    size_t size_ = 0;
    bool eof_ = false;
};

// Reads what is left of the stream. False when more than maxBytes remain or reading fails.
bool ReadStreamFully(Stream& stream, std::vector<uint8_t>* out, size_t maxBytes);
// Reads a whole regular file; false when it cannot be read or exceeds maxBytes.
bool ReadFileFully(const std::string& path, std::vector<uint8_t>* out, size_t maxBytes);

}  // namespace kxgfx
