/*
 * Opens one face of a font file with FreeType, records its names, style and metrics, and then
 * hands out outlines and bitmaps on request. Loading happens once per object: FreeType gets a
 * stream that reads through a small block cache, and variation data is read before the names that
 * refer to it. The constructor closes the file after describing the face and LockFace reopens it,
 * so glyph calls hold the face lock while they use the face. A process-wide lock covers creating
 * and freeing faces. Without a face, the glyph queries return null or empty results.
 */
#include "kxtext/Typeface.h"

#include "kxtext/UnicodeText.h"

#include "kxgfx/text/face/FontFace.h"
#include "kxgfx/text/face/FreeTypeLibrary.h"

#include <fcntl.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string_view>
#include <utility>

namespace {

constexpr uint32_t kEnglishUs = 1033;
constexpr uint32_t kNoPostScriptName = 0xFFFF;
// Without a scalable outline FreeType reports no em; a value this size keeps the metric divisions
// meaningful and is what most bitmap-only faces are drawn against.
constexpr uint16_t kDefaultUnitsPerEm = 2048;

// Records filed in the order they were met; the first record per language wins.
using LocalizedNames = std::vector<std::pair<uint32_t, icu::UnicodeString>>;

// A typeface keeps its descriptor open after use, so many fonts can exhaust the soft limit. It is
// raised for the whole process; on failure the old limit stays.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

icu::UnicodeString DecodeUtf16Be(const FT_SfntName& record) {
    // Two bytes make one code unit, high byte first (0x00 0x41 is A); a record of odd length
    // cannot be split that way and yields an empty name.
    if (record.string_len % 2 != 0)
        return {};
    icu::UnicodeString text;
    for (FT_UInt i = 0; i + 1 < record.string_len; i += 2) {
        text.append(static_cast<char16_t>((record.string[i] << 8) | record.string[i + 1]));
    }
    return text;
}

icu::UnicodeString DecodeRecord(const FT_SfntName& record) {
    if (record.platform_id == TT_PLATFORM_MACINTOSH) {
        return icu::UnicodeString::fromUTF8(
            std::string_view(reinterpret_cast<const char*>(record.string), record.string_len));
    }
    return DecodeUtf16Be(record);
}

uint32_t MacLanguageToLcid(uint16_t /*language*/) {
    return kEnglishUs;
}

void File(LocalizedNames& table, uint32_t language, icu::UnicodeString name) {
    for (const auto& entry : table) {
        if (entry.first == language)
            return;
    }
    table.emplace_back(language, std::move(name));
}

// Unicode-platform and Macintosh records are filed as US English, so whichever of them or a
// Microsoft US English record comes first keeps that slot.
void AddSfntName(LocalizedNames& table, const FT_SfntName& record) {
    if (record.platform_id == TT_PLATFORM_APPLE_UNICODE) {
        File(table, kEnglishUs, DecodeUtf16Be(record));
    } else if (record.platform_id == TT_PLATFORM_MACINTOSH) {
        File(table, MacLanguageToLcid(record.language_id), DecodeRecord(record));
    } else {
        File(table, record.language_id, DecodeUtf16Be(record));
    }
}

const icu::UnicodeString* FindLanguage(const LocalizedNames& table, uint32_t language) {
    for (const auto& entry : table) {
        if (entry.first == language)
            return &entry.second;
    }
    // No exact match, so the region is ignored: the low ten bits of a language id are the primary
    // language, which lets 0x0C07 (Austrian German) find a name filed under 0x0407.
    for (const auto& entry : table) {
        if ((entry.first & 0x3FF) == (language & 0x3FF))
            return &entry.second;
    }
    return nullptr;
}

// Callers swap the two languages to get the English or the local form of a name. An empty name
// counts as missing; if neither language has one, the first record filed is used whatever its
// language.
icu::UnicodeString SelectLocalizedName(const LocalizedNames& table, uint32_t first,
                                       uint32_t second) {
    if (table.empty())
        return {};
    for (uint32_t language : {first, second}) {
        const icu::UnicodeString* name = FindLanguage(table, language);
        if (name && !name->isEmpty())
            return *name;
    }
    return table.front().second;
}

bool CountsAsName(const FT_SfntName& record) {
    if (record.platform_id == TT_PLATFORM_APPLE_UNICODE)
        return true;
    if (record.platform_id == TT_PLATFORM_MACINTOSH)
        return true;
    // Symbol and Unicode BMP records store UTF-16BE, which is what DecodeUtf16Be expects;
    // Microsoft records in other encodings are left out.
    return record.platform_id == TT_PLATFORM_MICROSOFT &&
           (record.encoding_id == TT_MS_ID_SYMBOL_CS || record.encoding_id == TT_MS_ID_UNICODE_CS);
}

// Must stay sorted and in lower case: ApplyStyleWords lowers each word and looks it up with a
// binary search.
constexpr std::array<std::u16string_view, 22> kStandardStyleWords = {
    u"backslant",  u"black",      u"bold",      u"condensed", u"demibold", u"extrabold",
    u"extraheavy", u"extralight", u"extrawide", u"heavy",     u"italic",   u"light",
    u"medium",     u"oblique",    u"regular",   u"semibold",  u"thin",     u"ultrabold",
    u"ultraheavy", u"ultralight", u"ultrawide", u"wide"};

std::u16string_view View(const icu::UnicodeString& text) {
    return {text.getBuffer(), static_cast<size_t>(text.length())};
}

}  // namespace

namespace {

// pread until count bytes are in or the file ends (a short count) or fails.
unsigned long ReadAt(int fd, unsigned char* buffer, unsigned long count, unsigned long offset) {
    unsigned long done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<unsigned long>(got);
    }
    return done;
}

}  // namespace

// FreeType reads a face in many small pieces: a field of two or four bytes at a time while it
// parses a table or looks up a glyph's metrics, a glyph's few hundred bytes while it loads an
// outline. A system call for each made the first text of a fresh process several times slower
// than the same text over a mapped file. Reads smaller than a block are served from a few
// aligned blocks of the file, each filled by one pread; larger ones (whole tables) go straight
// to the file. The blocks hold what the file had when they were read: a block read before the
// file was cut short keeps serving its bytes, everything past the cut fails as a plain read
// does. Used under the face lock (FreeType reads only there) or while the typeface is made.
class Typeface::ReadCache {
public:
    static constexpr unsigned long kBlockSize = 4096;
    // Sixteen blocks of 4096 bytes make at most 64 KiB per typeface, allocated block by block on
    // first need.
    static constexpr size_t kBlocks = 16;

    unsigned long Read(int fd, unsigned long offset, unsigned char* buffer, unsigned long count) {
        if (count >= kBlockSize)
            return ReadAt(fd, buffer, count, offset);
        unsigned long done = 0;
        // A read shorter than a block can still cross a boundary: 10 bytes at 4090 take 6 from the
        // block at 0 and 4 from the block at 4096.
        while (done < count) {
            const unsigned long at = offset + done;
            const Block& block = Find(fd, at - at % kBlockSize);
            const unsigned long inside = at - block.start;
            if (inside >= block.valid)
                break;  // the file ends (or ended when the block was read) before `at`
            const unsigned long take = std::min(count - done, block.valid - inside);
            std::memcpy(buffer + done, block.bytes.get() + inside, take);
            done += take;
        }
        return done;
    }

    // Frees the blocks: a typeface whose file is closed holds none of it in memory.
    void Clear() {
        for (Block& block : blocks_)
            block = Block{};
    }

private:
    struct Block {
        unsigned long start = 0;
        unsigned long valid = 0;
        uint64_t used = 0;  // 0: empty
        std::unique_ptr<unsigned char[]> bytes;
    };

    // Looks a block up by its start alone, not by descriptor, so CloseFile has to clear the cache
    // before another file is opened. On a miss the least recently used block is refilled; unfilled
    // blocks have 0 in `used` and are taken first.
    const Block& Find(int fd, unsigned long start) {
        Block* oldest = &blocks_[0];
        for (Block& block : blocks_) {
            if (block.used != 0 && block.start == start) {
                block.used = ++clock_;
                return block;
            }
            if (block.used < oldest->used)
                oldest = &block;
        }
        if (!oldest->bytes)
            oldest->bytes = std::make_unique<unsigned char[]>(kBlockSize);
        oldest->start = start;
        oldest->valid = ReadAt(fd, oldest->bytes.get(), kBlockSize, start);
        oldest->used = ++clock_;
        return *oldest;
    }

    std::array<Block, kBlocks> blocks_{};
    uint64_t clock_ = 0;
};

// The stream FreeType reads the face through.
struct Typeface::Native {
    // FreeType keeps a pointer to this record for as long as the face lives, so it may not move
    // and must outlive the face.
    FT_StreamRec stream{};
    ReadCache cache;
};

namespace {
class FaceGuard {
public:
    explicit FaceGuard(Typeface& typeface) : typeface_(typeface) { typeface_.LockFace(); }
    ~FaceGuard() { typeface_.UnlockFace(); }
    FaceGuard(const FaceGuard&) = delete;
    FaceGuard& operator=(const FaceGuard&) = delete;

private:
    Typeface& typeface_;
};
}  // namespace

TypefaceLibrary::TypefaceLibrary() : library_(kxgfx::ft::Library()) {
    RaiseOpenFileLimit();
}

// The FreeType library is the process's one (kxgfx::ft), shared by every face of both text
// stacks; it is never released.
TypefaceLibrary::~TypefaceLibrary() = default;

Typeface::Typeface(std::shared_ptr<TypefaceLibrary> library, std::filesystem::path path,
                   int faceIndex, int languageId)
    : library_(std::move(library)),
      native_(std::make_unique<Native>()),
      faceIndex_(faceIndex),
      languageId_(languageId),
      path_(std::move(path)) {
    EnsureLoaded();
    // Described now; FreeType keeps the face, the file is reopened by the first LockFace.
    CloseFile();
}

// Describes a named instance from a base that is already loaded, without opening a second face
// yet. The low 16 bits of the index keep the face and the high bits take the instance, counted
// from 1: instance 2 of face 1 is 0x20001. The first LockFace runs Load, which passes this index
// to FreeType.
Typeface::Typeface(Typeface& base, int instanceIndex)
    : library_(base.library_),
      native_(std::make_unique<Native>()),
      faceIndex_((instanceIndex << 16) | (base.faceIndex_ & 0xFFFF)),
      languageId_(base.languageId_),
      familyName_(base.familyName_),
      styleName_(base.styleName_),
      localFamilyName_(base.localFamilyName_),
      localStyleName_(base.localStyleName_),
      fullName_(base.fullName_),
      postScriptName_(base.postScriptName_),
      otherPostScriptNames_(base.otherPostScriptNames_),
      weight_(base.weight_),
      width_(base.width_),
      italic_(base.italic_),
      subscriptXOffset_(base.subscriptXOffset_),
      subscriptYOffset_(base.subscriptYOffset_),
      subscriptXSize_(base.subscriptXSize_),
      subscriptYSize_(base.subscriptYSize_),
      superscriptXOffset_(base.superscriptXOffset_),
      superscriptYOffset_(base.superscriptYOffset_),
      superscriptXSize_(base.superscriptXSize_),
      superscriptYSize_(base.superscriptYSize_),
      underlinePosition_(base.underlinePosition_),
      underlineThickness_(base.underlineThickness_),
      strikeoutPosition_(base.strikeoutPosition_),
      strikeoutSize_(base.strikeoutSize_),
      path_(base.path_),
      height_(base.height_),
      ascender_(base.ascender_),
      descender_(base.descender_),
      bitmapBaselineShift_(base.bitmapBaselineShift_),
      namedInstances_(base.namedInstances_),
      axisTags_(base.axisTags_),
      styleWords_(base.styleWords_),
      unitsPerEm_(base.unitsPerEm_),
      faceCount_(base.faceCount_),
      scalable_(base.scalable_) {
    if (!base.loaded_ || instanceIndex < 1 ||
        instanceIndex > static_cast<int>(namedInstances_.size())) {
        return;
    }
    base.LockFace();
    if (base.face_) {
        // The base face is switched to the instance just long enough to read its axis values,
        // under the base's lock so that nobody loads glyphs from it meanwhile.
        FT_Set_Named_Instance(base.face_, static_cast<FT_UInt>(instanceIndex));
        const NamedInstance& entry = namedInstances_[static_cast<size_t>(instanceIndex - 1)];
        if (entry.postScriptNameId == kNoPostScriptName) {
            postScriptName_ = base.postScriptName_ + u"_" + entry.name;
        } else {
            postScriptName_ = entry.postScriptName;
        }
        styleName_ = entry.name;
        localStyleName_ = entry.localName;
        ApplyDesignCoordinates(base.face_);
        // Puts the base back on its default instance; otherwise its later glyphs would come out in
        // this style.
        FT_Set_Named_Instance(base.face_, 0);
        loaded_ = true;
    }
    // Closed before the unlock, since another thread could otherwise be reading through the
    // descriptor; the base's next LockFace opens it again.
    base.CloseFile();
    base.UnlockFace();
}

Typeface::~Typeface() {
    {
        // Faces of one FreeType library may not be created or freed at the same time, hence the
        // shared lock. The HarfBuzz font holds its own reference to the face, so both calls are
        // needed to free it.
        std::lock_guard lock(kxgfx::ft::Lock());
        if (hbFont_)
            hb_font_destroy(hbFont_);
        if (face_)
            FT_Done_Face(face_);
    }
    hbFont_ = nullptr;
    face_ = nullptr;
    // Only now, with the face gone, may the stream record and its file go too.
    CloseFile();
    native_.reset();
}

bool Typeface::OpenFile() {
    CloseFile();
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void Typeface::CloseFile() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (native_)
        native_->cache.Clear();
}

unsigned long Typeface::ReadFontStream(FT_StreamRec_* stream, unsigned long offset,
                                       unsigned char* buffer, unsigned long count) {
    auto* self = static_cast<Typeface*>(stream->descriptor.pointer);
    const auto length = static_cast<unsigned long>(std::max<int64_t>(self->streamLength_, 0));
    // Requests are cut to the known length: in a file of 1000 bytes, 50 bytes at 990 become 10. A
    // length of 0 means none is known, and nothing is cut.
    if (self->streamLength_ > 0) {
        if (offset >= length)
            return 0;
        count = std::min(count, length - offset);
    }
    // Plain reads at an offset: a file cut short since it was opened gives a short read (FreeType
    // reports an error), a closed or vanished one none at all.
    if (self->fd_ < 0)
        return count == 0 ? 1 : 0;
    // FreeType asks for zero bytes to seek, and then 0 means success and anything else failure.
    // With pread there is nothing to position, so an open file just agrees and a closed one has
    // answered 1 above.
    if (count == 0)
        return 0;
    return self->native_->cache.Read(self->fd_, offset, buffer, count);
}

void Typeface::EnsureLoaded() const {
    // Once: a face that cannot be opened stays empty instead of being retried on every glyph.
    std::call_once(loadOnce_, [this] {
        auto* self = const_cast<Typeface*>(this);
        self->Load();
        // Released after Load, so a thread that sees true through WasOpened also sees the fields
        // Load wrote.
        self->loadTried_.store(true, std::memory_order_release);
    });
}

// Tells that a load was attempted and has ended, not that it gave a face; it never starts one.
bool Typeface::WasOpened() const {
    return loadTried_.load(std::memory_order_acquire);
}

void Typeface::LockFace() {
    EnsureLoaded();
    faceLock_.lock();
    // The file was closed after the face was described; FreeType reads glyphs and tables through
    // the stream lazily, so it is open again from the first use on. A file that no longer opens
    // leaves the stream closed: reads fail and the face gives empty glyphs.
    if (face_ && fd_ < 0)
        OpenFile();
}

// The file stays open, so the next glyph does not pay for another open.
void Typeface::UnlockFace() {
    faceLock_.unlock();
}

void Typeface::Load() {
    if (face_)
        return;
    // A file that cannot be opened at all (missing, no access) is left without a word; the
    // messages below are for one that opened but then is gone or is a folder.
    if (!std::ifstream(path_, std::ios::binary).is_open())
        return;
    if (!std::filesystem::exists(path_)) {
        std::cout << "Font file doesn't exist " << path_ << std::endl;
        return;
    }
    std::error_code error;
    bool directory = std::filesystem::is_directory(path_, error);
    if (error) {
        std::cout << "Error checking if font file is a directory " << path_ << std::endl;
        return;
    }
    if (directory) {
        std::cout << "Font file is a directory " << path_ << std::endl;
        return;
    }
    if (!OpenFile())
        return;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    streamLength_ = end < 0 ? 0 : static_cast<int64_t>(end);
    const auto size = std::filesystem::file_size(path_);
    FT_StreamRec& stream = native_->stream;
    stream = FT_StreamRec{};
    stream.size = static_cast<unsigned long>(static_cast<uint32_t>(size));
    stream.descriptor.pointer = this;
    stream.read = &Typeface::ReadFontStream;
    // FreeType must not close the file, because CloseFile owns the descriptor and the face
    // outlives it.
    stream.close = [](FT_Stream) {};
    {
        std::lock_guard lock(kxgfx::ft::Lock());
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &stream;
        FT_Face face = nullptr;
        if (FT_Open_Face(library_ ? library_->GetLibrary() : kxgfx::ft::Library(), &args, faceIndex_, &face) != 0 || !face)
            return;
        face_ = face;
        uint16_t em = face->units_per_EM;
        // A bitmap-only face has no em, so the first strike's pixel size stands in. y_ppem is in
        // 26.6 fixed point: 1024 >> 6 is 16, and the lower bound of 1 avoids a zero em.
        if (em == 0 && face->num_fixed_sizes > 0) {
            em = static_cast<uint16_t>(std::max<FT_Pos>(1, face->available_sizes[0].y_ppem >> 6));
        }
        if (em == 0)
            em = kDefaultUnitsPerEm;
        // Asks for a size of em pixels: at 72 dpi a point is a pixel, and the factor 64 is 26.6
        // fixed point. In an outline face one font unit then equals one pixel, so an advance of
        // 500 units loads as 500 * 64 = 32000.
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, static_cast<FT_Long>(em) * 64,
                                   static_cast<FT_Long>(em) * 64, 72, 72};
        FT_Request_Size(face, &request);
        // FreeType selects a Unicode map by itself when there is one; fonts without it, such as
        // symbol fonts, get their first map.
        if (!face->charmap && face->num_charmaps > 0)
            FT_Set_Charmap(face, face->charmaps[0]);
        // Created after the size request, because the HarfBuzz font takes its scale from the
        // face's current size.
        hbFont_ = hb_ft_font_create_referenced(face);
        hb_ft_font_set_load_flags(hbFont_, FT_LOAD_NO_BITMAP);
        unitsPerEm_ = em;
    }

    // Has to come before ReadNames, which needs the instances' name ids to know which records to
    // keep.
    ReadVariationInfo();
    ReadNames();

    underlinePosition_ = face_->underline_position;
    underlineThickness_ = face_->underline_thickness;
    scalable_ = FT_IS_SCALABLE(face_);
    faceCount_ = static_cast<int32_t>(face_->num_faces);
    ascender_ = face_->ascender;
    descender_ = face_->descender;
    height_ = face_->height;
    // Zero for scalable faces, and for a zero height that would divide by zero. With descender -5,
    // em 16 and height 20 it is 80 / 20 * 0.25 = 1.
    bitmapBaselineShift_ =
        scalable_ || height_ == 0 ? 0 : -(descender_ * unitsPerEm_) / height_ * 0.25;

    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF; the fields then keep the values
    // they had.
    if (os2 && os2->version != 0xFFFF) {
        weight_ = os2->usWeightClass;
        width_ = os2->usWidthClass;
        italic_ = (os2->fsSelection & 0x1) != 0 || (os2->fsSelection & 0x200) != 0;
        subscriptXOffset_ = os2->ySubscriptXOffset;
        subscriptYOffset_ = os2->ySubscriptYOffset;
        subscriptXSize_ = os2->ySubscriptXSize;
        subscriptYSize_ = os2->ySubscriptYSize;
        superscriptXOffset_ = os2->ySuperscriptXOffset;
        superscriptYOffset_ = os2->ySuperscriptYOffset;
        superscriptXSize_ = os2->ySuperscriptXSize;
        superscriptYSize_ = os2->ySuperscriptYSize;
        strikeoutPosition_ = os2->yStrikeoutPosition;
        strikeoutSize_ = os2->yStrikeoutSize;
    }
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face_, FT_SFNT_POST));
    if (post && post->italicAngle != 0)
        italic_ = true;
    // The style name can raise the weight and switch italic on after the tables are read. Axis
    // values are applied later still, because for a named instance they overrule the tables.
    ApplyStyleWords(styleName_, weight_, italic_, styleWords_);

    // Zero is taken as no value given, so one is derived from the descender: -250 gives a position
    // of -117 and a thickness of 62, both cut toward zero.
    if (underlinePosition_ == 0)
        underlinePosition_ = static_cast<int16_t>(descender_ * 0.47);
    if (underlineThickness_ == 0) {
        underlineThickness_ = static_cast<int16_t>(std::abs(descender_) * 0.25);
    }
    if (faceIndex_ >= 0x10000)
        ApplyDesignCoordinates(face_);
    loaded_ = true;
}

void Typeface::ReadNames() {
    // The name table.
    std::vector<FT_SfntName> families, styles, typoFamilies, typoStyles;
    LocalizedNames fullNames;
    std::vector<icu::UnicodeString> postScriptNames;
    std::vector<std::pair<uint32_t, LocalizedNames>> instanceTables;
    // Finds or adds the table for a name id. An addition can move the others, so a returned
    // reference is good only until the next call.
    auto instanceTable = [&instanceTables](uint32_t id) -> LocalizedNames& {
        for (auto& entry : instanceTables) {
            if (entry.first == id)
                return entry.second;
        }
        return instanceTables.emplace_back(id, LocalizedNames{}).second;
    };
    auto usedByInstance = [this](uint32_t id) {
        return std::any_of(
            namedInstances_.begin(), namedInstances_.end(),
            [id](const NamedInstance& n) { return n.nameId == id || n.postScriptNameId == id; });
    };
    FT_UInt count = FT_Get_Sfnt_Name_Count(face_);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName record{};
        if (FT_Get_Sfnt_Name(face_, i, &record) != 0 || !CountsAsName(record))
            continue;
        switch (record.name_id) {
            case TT_NAME_ID_FONT_FAMILY:
                families.push_back(record);
                break;
            case TT_NAME_ID_FONT_SUBFAMILY:
                styles.push_back(record);
                break;
            case TT_NAME_ID_TYPOGRAPHIC_FAMILY:
                typoFamilies.push_back(record);
                break;
            case TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY:
                typoStyles.push_back(record);
                break;
            case TT_NAME_ID_FULL_NAME:
                AddSfntName(fullNames, record);
                break;
            case TT_NAME_ID_PS_NAME:
                postScriptNames.push_back(DecodeRecord(record));
                break;
            default:
                break;
        }
        // Checked apart from the switch, because an instance may name itself through one of the
        // standard ids handled there.
        if (usedByInstance(record.name_id))
            AddSfntName(instanceTable(record.name_id), record);
    }
    LocalizedNames familyTable, styleTable;
    // The typographic names win when present, as the older ids split large families into groups of
    // at most four styles. Family and style choose separately, so a font may use one of each.
    for (const auto& r : typoFamilies.empty() ? families : typoFamilies)
        AddSfntName(familyTable, r);
    for (const auto& r : typoStyles.empty() ? styles : typoStyles)
        AddSfntName(styleTable, r);

    const auto language = static_cast<uint32_t>(languageId_);
    familyName_ = SelectLocalizedName(familyTable, kEnglishUs, language);
    styleName_ = SelectLocalizedName(styleTable, kEnglishUs, language);
    localFamilyName_ = SelectLocalizedName(familyTable, language, kEnglishUs);
    localStyleName_ = SelectLocalizedName(styleTable, language, kEnglishUs);
    fullName_ = SelectLocalizedName(fullNames, kEnglishUs, language);
    postScriptName_ = postScriptNames.empty() ? icu::UnicodeString() : postScriptNames.front();
    otherPostScriptNames_.clear();
    for (size_t i = 1; i < postScriptNames.size(); ++i) {
        const auto& name = postScriptNames[i];
        if (name == postScriptName_)
            continue;
        if (std::find(otherPostScriptNames_.begin(), otherPostScriptNames_.end(), name) !=
            otherPostScriptNames_.end()) {
            continue;
        }
        otherPostScriptNames_.push_back(name);
    }
    for (auto& instance : namedInstances_) {
        // Both uses of this reference come before the instanceTable call for the PostScript name,
        // which could invalidate it.
        const LocalizedNames& names = instanceTable(instance.nameId);
        instance.name = SelectLocalizedName(names, kEnglishUs, language);
        instance.localName = SelectLocalizedName(names, language, kEnglishUs);
        if (instance.postScriptNameId != kNoPostScriptName) {
            instance.postScriptName =
                SelectLocalizedName(instanceTable(instance.postScriptNameId), kEnglishUs, language);
        }
    }

    // Index 0x20001 gives instance 2, stored at position 1. An instance without a PostScript name
    // lends its name as a suffix: Sample and Bold give Sample_Bold.
    const int instance = faceIndex_ >> 16;
    if (instance >= 1 && instance <= static_cast<int>(namedInstances_.size())) {
        const NamedInstance& entry = namedInstances_[static_cast<size_t>(instance - 1)];
        if (entry.postScriptNameId == kNoPostScriptName) {
            postScriptName_ += u"_" + entry.name;
            for (auto& other : otherPostScriptNames_)
                other += u"_" + entry.name;
        } else {
            postScriptName_ = entry.postScriptName;
        }
        styleName_ = entry.name;
        localStyleName_ = entry.localName;
    }
}

void Typeface::ReadVariationInfo() {
    namedInstances_.clear();
    axisTags_.clear();
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face_, &mm) != 0 || !mm)
        return;
    for (FT_UInt i = 0; i < mm->num_namedstyles; ++i) {
        NamedInstance instance;
        // Just the ids for now; ReadNames fills in the text. The order matters, since instance n
        // is looked up at position n - 1.
        instance.nameId = mm->namedstyle[i].strid;
        instance.postScriptNameId = mm->namedstyle[i].psid;
        namedInstances_.push_back(instance);
    }
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        axisTags_.push_back(static_cast<uint32_t>(mm->axis[i].tag));
    }
    FT_Done_MM_Var(kxgfx::ft::Library(), mm);
}

void Typeface::ApplyDesignCoordinates(FT_FaceRec_* face) {
    if (axisTags_.empty())
        return;
    std::vector<FT_Fixed> coords(axisTags_.size());
    // The coordinates come in axis order, so they line up with axisTags_. They are 16.16 fixed
    // point: weight 700 arrives as 45875200, and >> 16 gives 700.
    if (FT_Get_Var_Design_Coordinates(face, static_cast<FT_UInt>(coords.size()), coords.data()) !=
        0) {
        return;
    }
    for (size_t i = 0; i < axisTags_.size(); ++i) {
        const auto value = static_cast<int32_t>(coords[i]);
        switch (axisTags_[i]) {
            case FT_MAKE_TAG('i', 't', 'a', 'l'):
                italic_ = value != 0;
                break;
            case FT_MAKE_TAG('s', 'l', 'n', 't'):
                italic_ = value < 0;
                break;
            case FT_MAKE_TAG('w', 'd', 't', 'h'):
                width_ = WidthClassFromAxis(value);
                break;
            case FT_MAKE_TAG('w', 'g', 'h', 't'):
                weight_ = static_cast<uint16_t>(value >> 16);
                break;
            default:
                break;
        }
    }
}

uint16_t Typeface::WidthClassFromAxis(int32_t value) {
    // The shift leaves the width percentage times four. 100% gives 400 and (400 - 125) / 2 / 25 =
    // 5, the normal class; 75% gives 300 and class 3. The widest steps are further apart, so
    // classes 8 and 9 have their own limits at 137.5% and 175%. The lower bound of 200 keeps the
    // result at 1 or more.
    const int32_t q = value >> 14;
    if (q >= 700)
        return 9;
    if (q >= 550)
        return 8;
    return static_cast<uint16_t>(((std::max(q, 200) - 125) / 2) / 25);
}

void Typeface::ApplyStyleWords(const icu::UnicodeString& styleName, uint16_t& weight, bool& italic,
                               std::set<icu::UnicodeString>& styleWords) {
    for (icu::UnicodeString word : kxtext::SplitAtCodePoint(styleName, 0x20)) {
        word.toLower();
        // Lifts the weight to 700 but never lowers it: 400 becomes 700 and 900 stays.
        if (word == u"bold") {
            if (weight <= 700)
                weight = 700;
        } else if (word == u"italic" || word == u"backslant" || word == u"oblique") {
            italic = true;
        } else if (!std::binary_search(kStandardStyleWords.begin(), kStandardStyleWords.end(),
                                       View(word))) {
            styleWords.insert(word);
        }
    }
}

std::unique_ptr<GlyphInfo> Typeface::GetGlyphInfo(uint32_t glyphIndex) {
    FaceGuard guard(*this);
    if (!face_)
        return nullptr;
    // A glyph that does not load (its file cut short or gone since the face was opened) has no
    // outline, whatever the slot kept of a partial load.
    if (FT_Load_Glyph(face_, glyphIndex, FT_LOAD_NO_BITMAP) != 0)
        return std::make_unique<GlyphInfo>(FT_Outline{}, ascender_);
    // The slot belongs to the face and the next load overwrites it, so the result is built while
    // the guard is held.
    return std::make_unique<GlyphInfo>(face_->glyph->outline, ascender_);
}

BitmapGlyph Typeface::GetBitmapGlyph(uint32_t glyphIndex, int strikeIndex, bool metricsOnly) {
    FaceGuard guard(*this);
    BitmapGlyph result;
    // Outline faces are turned away, so FT_Select_Size below cannot disturb the em size that Load
    // set for outlines and shaping.
    if (!face_ || scalable_)
        return result;
    if (strikeIndex < 0 || strikeIndex >= face_->num_fixed_sizes)
        return result;
    FT_Select_Size(face_, strikeIndex);
    FT_Int32 flags = FT_LOAD_COLOR | FT_LOAD_SBITS_ONLY;
    if (metricsOnly)
        flags |= FT_LOAD_BITMAP_METRICS_ONLY;
    FT_Load_Glyph(face_, glyphIndex, flags);
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    result.width = bitmap.width;
    result.rows = bitmap.rows;
    result.pitch = bitmap.pitch;
    // Pitch is the bytes per row, padding included. Pixels are copied only from a real buffer of
    // positive size, so a metrics-only load leaves them empty.
    const int64_t bytes = static_cast<int64_t>(bitmap.rows) * bitmap.pitch;
    if (bitmap.buffer && bytes > 0)
        result.pixels.assign(bitmap.buffer, bitmap.buffer + bytes);
    result.advanceX = face_->glyph->advance.x;
    result.advanceY = face_->glyph->advance.y;
    result.ascender = ascender_;
    result.top = face_->glyph->bitmap_top;
    return result;
}

int Typeface::FindBitmapStrike(uint32_t glyphIndex, double size, int& xAdvance, int& yAdvance,
                               int& xOffset, int& yOffset, double& scale) {
    FaceGuard guard(*this);
    if (!face_ || face_->num_fixed_sizes <= 0)
        return -1;
    std::vector<int> strikes(static_cast<size_t>(face_->num_fixed_sizes));
    std::iota(strikes.begin(), strikes.end(), 0);
    // Nearest strike first: for size 30 and heights 16, 32 and 64 the order is 32, 16, 64.
    std::sort(strikes.begin(), strikes.end(), [this, size](int a, int b) {
        return std::abs(face_->available_sizes[a].height - size) <
               std::abs(face_->available_sizes[b].height - size);
    });
    for (int strike : strikes) {
        // Takes the face lock again on this thread, so that lock has to be recursive. For a
        // scalable face it returns no rows, and the search ends in -1.
        BitmapGlyph glyph = GetBitmapGlyph(glyphIndex, strike, true);
        if (glyph.rows == 0)
            continue;
        // Scaled by the glyph's own rows, not the strike height: 24 rows for size 30 give 1.25,
        // and an advance of 1280 becomes 1600. The output arguments are left alone when nothing is
        // found.
        scale = size / glyph.rows;
        xAdvance = static_cast<int>(glyph.advanceX * scale);
        yAdvance = static_cast<int>(glyph.advanceY * scale);
        xOffset = 0;
        yOffset = 0;
        return strike;
    }
    return -1;
}

int16_t Typeface::GetMaxAdvanceWidth() {
    FaceGuard guard(*this);
    // In font units as the font states it, without the scaling that loaded glyphs get.
    return face_ ? face_->max_advance_width : 0;
}
