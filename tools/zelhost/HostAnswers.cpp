// What zelhost answers when the engine asks its host for pictures and slides (HostAnswers.h).

#include "HostAnswers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "HostFiles.h"

namespace zelhost {

namespace {

bool ReadVarint(std::string_view bytes, size_t* at, uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64 && *at < bytes.size(); shift += 7) {
        const auto byte = static_cast<uint8_t>(bytes[(*at)++]);
        *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// Calls `visit` with each length-delimited field `number` at the top level of `message`, in
// order, until it returns true; false when the bytes do not scan before that.
template <typename Visit>
bool ForEachTopField(std::string_view message, uint32_t number, Visit visit) {
    size_t at = 0;
    while (at < message.size()) {
        uint64_t key = 0;
        uint64_t value = 0;
        if (!ReadVarint(message, &at, &key)) {
            return false;
        }
        switch (key & 7) {
            case 0:
                if (!ReadVarint(message, &at, &value)) {
                    return false;
                }
                break;
            case 1:
                at += 8;
                break;
            case 2:
                if (!ReadVarint(message, &at, &value) || value > message.size() - at) {
                    return false;
                }
                if ((key >> 3) == number && visit(message.substr(at, value))) {
                    return true;
                }
                at += value;
                break;
            case 5:
                at += 4;
                break;
            default:
                return false;
        }
    }
    return false;
}

// The first length-delimited field `number` at the top level of `message`.
bool FindTopField(std::string_view message, uint32_t number, std::string_view* field) {
    return ForEachTopField(message, number, [field](std::string_view found) {
        *field = found;
        return true;
    });
}

void AppendVarint(std::string* out, uint64_t value) {
    while (value >= 0x80) {
        out->push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<char>(value));
}

std::string LengthDelimited(uint32_t number, std::string_view bytes) {
    std::string out;
    AppendVarint(&out, (uint64_t{number} << 3) | 2);
    AppendVarint(&out, bytes.size());
    out.append(bytes);
    return out;
}

// Hands bytes to the engine in a buffer it owns (and frees).
uint8_t* Handover(HostAnswers::Allocator allocate, std::string_view bytes, int32_t* length) {
    if (allocate == nullptr || bytes.empty() || bytes.size() > 64u * 1024 * 1024) {
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(allocate(static_cast<uint32_t>(bytes.size())));
    if (buffer != nullptr) {
        std::memcpy(buffer, bytes.data(), bytes.size());
        *length = static_cast<int32_t>(bytes.size());
    }
    return buffer;
}

}  // namespace

std::string UUIDText(const ZelUUID& uuid) {
    if (uuid.data1 == 0 && uuid.data2 == 0 && uuid.data3 == 0 &&
        std::all_of(std::begin(uuid.data4), std::end(uuid.data4),
                    [](uint8_t b) { return b == 0; })) {
        return {};
    }
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid.data1,
                  uuid.data2, uuid.data3, uuid.data4[0], uuid.data4[1], uuid.data4[2],
                  uuid.data4[3], uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]);
    return text;
}

ZelUUID UUIDOfText(std::string_view text) {
    ZelUUID uuid{};
    std::string digits;
    for (char c : text) {
        if (c != '-') {
            digits += c;
        }
    }
    if (text.size() != 36 || digits.size() != 32 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
        return uuid;
    }
    const auto hex = [&digits](size_t at, size_t count) {
        return static_cast<uint32_t>(std::stoul(digits.substr(at, count), nullptr, 16));
    };
    uuid.data1 = hex(0, 8);
    uuid.data2 = static_cast<uint16_t>(hex(8, 4));
    uuid.data3 = static_cast<uint16_t>(hex(12, 4));
    for (size_t b = 0; b < 8; ++b) {
        uuid.data4[b] = static_cast<uint8_t>(hex(16 + b * 2, 2));
    }
    return uuid;
}

std::string ShowSearchPathMessage(std::string_view folder) {
    constexpr uint32_t kSendDataPreferences = 23;
    constexpr uint32_t kPreferencesAdvanced = 7;
    constexpr uint32_t kAdvancedSearchPaths = 7;
    constexpr uint32_t kSearchPathsPaths = 2;
    constexpr uint32_t kRootShow = 10;
    std::string path;
    path += '\x08';  // enable (field 1, varint) = true
    path += '\x01';
    path += LengthDelimited(3, folder);
    path += '\x20';  // url_root (field 4, varint)
    AppendVarint(&path, kRootShow);
    return LengthDelimited(
        kSendDataPreferences,
        LengthDelimited(
            kPreferencesAdvanced,
            LengthDelimited(kAdvancedSearchPaths, LengthDelimited(kSearchPathsPaths, path))));
}

bool FindField(std::string_view message, std::initializer_list<uint32_t> path,
               std::string_view* field) {
    std::string_view current = message;
    for (uint32_t number : path) {
        if (!FindTopField(current, number, &current)) {
            return false;
        }
    }
    *field = current;
    return true;
}

void DrawColourBars(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
        return;
    }
    // B, G, R of each bar at 75 % (the usual level for bars).
    static constexpr std::array<std::array<uint8_t, 3>, 7> kBars = {{{191, 191, 191},
                                                                     {0, 191, 191},
                                                                     {191, 191, 0},
                                                                     {0, 191, 0},
                                                                     {191, 0, 191},
                                                                     {0, 0, 191},
                                                                     {191, 0, 0}}};
    const int32_t barsEnd = height * 2 / 3;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = row + static_cast<size_t>(x) * 4;
            if (y < barsEnd) {
                const auto& bar =
                    kBars[static_cast<size_t>(x) * kBars.size() / static_cast<size_t>(width)];
                p[0] = bar[0];
                p[1] = bar[1];
                p[2] = bar[2];
            } else {
                const auto grey = static_cast<uint8_t>(static_cast<int64_t>(x) * 255 / width);
                p[0] = p[1] = p[2] = grey;
            }
            p[3] = 255;
        }
    }
}

HostAnswers& HostAnswers::Instance() {
    static HostAnswers answers;
    return answers;
}

void HostAnswers::SetAllocator(Allocator allocate) {
    std::lock_guard lock(mutex_);
    allocate_ = allocate;
}

namespace {

// The slides a cue message answers for: each action's base slide by the action's UUID, and the
// cue's first slide by the cue's UUID (upper-case texts).
void CollectCueSlides(std::string_view message, std::map<std::string, std::string>* slides,
                      bool triggerCue = false) {
    // SendData.trigger_cue (6) > TriggerCue.cue (3) > Cue.actions (10), each with its
    // Action.slide (23) > SlideType.presentation (2) > base_slide (1); the cue and each
    // action by its uuid (1) > UUID.string (1). The cue answers with its first slide.
    std::string_view cue;
    if (!(triggerCue ? FindField(message, {3}, &cue) : FindField(message, {6, 3}, &cue))) {
        return;
    }
    std::string_view cueUUID;
    FindField(cue, {1, 1}, &cueUUID);
    ForEachTopField(cue, 10, [&](std::string_view action) {
        std::string_view actionSlide;
        if (!FindField(action, {23, 2, 1}, &actionSlide)) {
            return false;
        }
        std::string_view actionUUID;
        if (FindField(action, {1, 1}, &actionUUID) && !actionUUID.empty()) {
            (*slides)[UpperAscii(actionUUID)].assign(actionSlide);
        }
        if (!cueUUID.empty()) {
            slides->try_emplace(UpperAscii(cueUUID), actionSlide);
        }
        return false;
    });
}

// A UUID's text as the engine reads it: 8-4-4-4-12 hexadecimal digits.
bool UUIDTextParses(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

// The names of the slide elements of a cue message (its actions' presentation and prop slides)
// whose uuid does not parse: the engine keeps an element's layer by its UUID and skips such an
// element without a word, so the host says it.
std::vector<std::string> ElementsWithoutUUID(std::string_view message) {
    std::vector<std::string> names;
    std::string_view cue;
    if (!FindField(message, {6, 3}, &cue)) {
        return names;
    }
    // Cue.actions (10) > Action.slide (23) > SlideType.presentation (2) or prop (3) >
    // base_slide (1) > Slide.elements (1) > Slide.Element.element (1) > Graphics.Element's
    // uuid (1) > UUID.string (1), and its name (2).
    ForEachTopField(cue, 10, [&](std::string_view action) {
        for (uint32_t kind : {2u, 3u}) {
            std::string_view slide;
            if (!FindField(action, {23, kind, 1}, &slide)) {
                continue;
            }
            ForEachTopField(slide, 1, [&](std::string_view slideElement) {
                std::string_view element;
                if (!FindField(slideElement, {1}, &element)) {
                    element = {};
                }
                std::string_view uuid;
                if (!FindField(element, {1, 1}, &uuid) || !UUIDTextParses(uuid)) {
                    std::string_view name;
                    FindField(element, {2}, &name);
                    names.emplace_back(name);
                }
                return false;
            });
        }
        return false;
    });
    return names;
}

}  // namespace

std::vector<std::string> HostAnswers::LoadShow(const std::filesystem::path& show) {
    std::string slide;
    std::string stage;
    std::string_view field;
    // SendData.trigger_cue (6) > TriggerCue.cue (3) > Cue.actions (10) > Action.slide (23) >
    // SlideType.presentation (2) > PresentationSlide.base_slide (1)
    const std::string cue = ReadFileText(show / "cues" / "message-template.senddata");
    if (FindField(cue, {6, 3, 10, 23, 2, 1}, &field)) {
        slide.assign(field);
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(show, ec)) {
        if (entry.path().extension() != ".senddata" || !entry.is_regular_file(ec)) {
            continue;
        }
        const std::string message = ReadFileText(entry.path());
        if (FindField(message, {3}, &field)) {  // SendData.stage_document
            stage.assign(field);
            break;
        }
    }
    // What the operator fires: a screen's alternate slide is the cue's slide as it stands (the
    // sample looks carry no per-screen template to lay it on).
    std::map<std::string, std::string> cueSlides;
    // The file each UUID was first read from: a copied cue file keeps its original's UUIDs, and
    // then only the file fired last can answer for them (NoteCueSent).
    std::map<std::string, std::pair<std::filesystem::path, std::string>> owners;
    std::set<std::pair<std::filesystem::path, std::filesystem::path>> sharing;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(show / "cues", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".senddata" && it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    // In name order, so that which file answers for shared UUIDs before either is fired does not
    // hang on the order the folder lists them in.
    std::sort(files.begin(), files.end());
    std::vector<std::string> warnings;
    for (const auto& file : files) {
        const std::string message = ReadFileText(file);
        std::error_code relative;
        for (const std::string& name : ElementsWithoutUUID(message)) {
            warnings.push_back(std::filesystem::relative(file, show, relative).string() +
                               ": the slide element \"" + name +
                               "\" has no uuid the engine can read, so it is not drawn; give it "
                               "one (uuid { string: \"8-4-4-4-12 hex digits\" })");
        }
        std::map<std::string, std::string> slides;
        CollectCueSlides(message, &slides);
        for (auto& [uuid, cueSlide] : slides) {
            // The cue files of a playlist's items repeat their song's cues, slides and all: only
            // UUIDs shared by different slides (a copy edited since) make the screens ambiguous.
            const auto [owner, first] = owners.try_emplace(uuid, file, cueSlide);
            if (!first && owner->second.first != file && owner->second.second != cueSlide) {
                sharing.emplace(owner->second.first, file);
            }
            cueSlides[uuid] = std::move(cueSlide);
        }
    }
    for (const auto& [first, second] : sharing) {
        std::error_code relative;
        warnings.push_back(std::filesystem::relative(first, show, relative).string() + " and " +
                           std::filesystem::relative(second, show, relative).string() +
                           " share cue or action UUIDs (a copied file?): each shows its own slide "
                           "when it is fired, but a client naming the UUID reaches only one; give "
                           "the copy UUIDs of its own");
    }
    std::lock_guard lock(mutex_);
    messageSlide_ = std::move(slide);
    stageDocument_ = std::move(stage);
    cueSlides_ = std::move(cueSlides);
    return warnings;
}

void HostAnswers::NoteCueSent(std::string_view message, bool triggerCue) {
    std::map<std::string, std::string> slides;
    CollectCueSlides(message, &slides, triggerCue);
    if (slides.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    for (auto& [uuid, slide] : slides) {
        cueSlides_[uuid] = std::move(slide);
    }
}

bool HostAnswers::Answer(ZelTriggerTransferRequest* request) {
    if (request == nullptr) {
        return false;
    }
    switch (request->kind) {
        case ZEL_TRANSFER_KIND_3: {
            // A screen test pattern the host draws: width, height, stride and the pixels.
            const auto& fields = request->kind3;
            DrawColourBars(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(fields.value)),
                           fields.first, fields.second, fields.third);
            return fields.value != 0;
        }
        case ZEL_TRANSFER_MESSAGE_DATA: {
            auto& fields = request->messageData;
            std::string slide;
            Allocator allocate = nullptr;
            {
                std::lock_guard lock(mutex_);
                slide = messageSlide_;
                allocate = allocate_;
            }
            if (slide.empty()) {
                return false;
            }
            // The host's copy of the message: only its title, the name the action gives. The
            // engine takes the message itself from the messages document.
            std::string_view name;
            const std::string_view type(reinterpret_cast<const char*>(fields.messageType),
                                        fields.messageType ? fields.messageTypeLength : 0);
            FindField(type, {1, 2}, &name);
            std::string message = {0x12, static_cast<char>(std::min<size_t>(name.size(), 127))};
            message.append(name.substr(0, 127));
            fields.first = Handover(allocate, slide, &fields.firstLength);
            fields.second = Handover(allocate, message, &fields.secondLength);
            return fields.first != nullptr && fields.second != nullptr;
        }
        case ZEL_TRANSFER_STAGE_DOCUMENT: {
            auto& fields = request->stageDocument;
            std::string document;
            Allocator allocate = nullptr;
            {
                std::lock_guard lock(mutex_);
                document = stageDocument_;
                allocate = allocate_;
            }
            fields.reply = Handover(allocate, document, &fields.replyLength);
            return fields.reply != nullptr;
        }
        case ZEL_TRANSFER_ALT_SLIDE: {
            auto& fields = request->altSlide;
            if (fields.slide == nullptr) {
                return false;
            }
            std::string slide;
            Allocator allocate = nullptr;
            {
                std::lock_guard lock(mutex_);
                for (const ZelUUID& key :
                     {fields.slide->context.actionUUID, fields.slide->context.cueUUID}) {
                    auto it = cueSlides_.find(UUIDText(key));
                    if (it != cueSlides_.end()) {
                        slide = it->second;
                        break;
                    }
                }
                allocate = allocate_;
            }
            fields.reply = Handover(allocate, slide, &fields.replyLength);
            return fields.reply != nullptr;
        }
        default:
            return false;
    }
}

}  // namespace zelhost
