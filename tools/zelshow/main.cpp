// zelshow: turns a show written by hand in protobuf text format into the binary messages the
// headless host feeds to the engine. Each <name>.pbtxt of the input folder holds one
// kx.data.SendData and becomes <name>.senddata in the output folder. A file that does not parse
// stops the run: a show that silently lacks a document would be fed as if it were whole.
//
// A <name>.cleargroups.pbtxt holds the show's clear groups instead (a kx.data.ClearGroupsDocument,
// which no SendData carries: the host hands it to the engine with zelUpdateClearGroups) and
// becomes <name>.cleargroups.
//
// A media/ subfolder (the show's pictures) is copied as it is.
//
// A cues/ subfolder holds the cues a script or an operator fires (zelhost does not feed them with
// the documents); each becomes cues/<name>.senddata. A cue file whose trigger_cue carries a whole
// presentation and no cue of its own becomes cues/<name>/<n>.senddata instead: one trigger per
// cue of the presentation's arrangement, n counting from 1, each with the presentation beside it
// as a host sends it (so the engine knows the next cue).
//
// The schema is linked here and not into zelhost: the host shares one protobuf runtime with
// libzelcore.so, and registering the same descriptors twice aborts.
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "clearGroups.pb.h"
#include "cue.pb.h"
#include "presentation.pb.h"
#include "zelCore.pb.h"

namespace fs = std::filesystem;

namespace {

// Collects the parser's complaints so that the error names the file, line and column.
class ErrorCollector : public google::protobuf::io::ErrorCollector {
public:
    void AddError(int line, google::protobuf::io::ColumnNumber column,
                  const std::string& message) override {
        Add("error", line, column, message);
    }
    void AddWarning(int line, google::protobuf::io::ColumnNumber column,
                    const std::string& message) override {
        Add("warning", line, column, message);
    }
    const std::string& Text() const { return text_; }

private:
    void Add(const char* kind, int line, int column, const std::string& message) {
        // The parser counts from zero; editors count from one.
        text_ += "  line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) +
                 ": " + kind + ": " + message + "\n";
    }
    std::string text_;
};

bool ReadText(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The message is written to a temporary name first and renamed into place, so a reader never
// sees half a file.
bool WriteBinary(const fs::path& path, const std::string& bytes) {
    fs::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) {
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

// Reads one file; prints why when it cannot.
bool Parse(const fs::path& input, kx::data::SendData& message) {
    std::string text;
    if (!ReadText(input, &text)) {
        std::fprintf(stderr, "zelshow: cannot read %s\n", input.c_str());
        return false;
    }
    ErrorCollector errors;
    google::protobuf::TextFormat::Parser parser;
    parser.RecordErrorsTo(&errors);
    if (!parser.ParseFromString(text, &message)) {
        std::fprintf(stderr, "zelshow: %s is not a valid kx.data.SendData:\n%s", input.c_str(),
                     errors.Text().c_str());
        return false;
    }
    if (message.MessageType_case() == kx::data::SendData::MESSAGETYPE_NOT_SET) {
        // Parses, but the engine refuses a message that carries nothing.
        std::fprintf(stderr, "zelshow: %s sets no member of kx.data.SendData\n", input.c_str());
        return false;
    }
    return true;
}

bool Write(const kx::data::SendData& message, const fs::path& input, const fs::path& output) {
    std::string bytes;
    if (!message.SerializeToString(&bytes) || !WriteBinary(output, bytes)) {
        std::fprintf(stderr, "zelshow: cannot write %s\n", output.c_str());
        return false;
    }
    std::printf("zelshow: %s -> %s (%zu byte(s))\n", input.filename().c_str(),
                output.filename().c_str(), bytes.size());
    return true;
}

bool Convert(const fs::path& input, const fs::path& output) {
    kx::data::SendData message;
    return Parse(input, message) && Write(message, input, output);
}

constexpr std::string_view kClearGroupsSuffix = ".cleargroups.pbtxt";

bool IsClearGroups(const fs::path& input) {
    const std::string name = input.filename().string();
    return name.size() > kClearGroupsSuffix.size() &&
           name.compare(name.size() - kClearGroupsSuffix.size(), kClearGroupsSuffix.size(),
                        kClearGroupsSuffix) == 0;
}

// The show's clear groups: <name>.cleargroups.pbtxt, a kx.data.ClearGroupsDocument, becomes
// <name>.cleargroups.
bool ConvertClearGroups(const fs::path& input, const fs::path& output) {
    std::string text;
    if (!ReadText(input, &text)) {
        std::fprintf(stderr, "zelshow: cannot read %s\n", input.c_str());
        return false;
    }
    ErrorCollector errors;
    google::protobuf::TextFormat::Parser parser;
    parser.RecordErrorsTo(&errors);
    kx::data::ClearGroupsDocument document;
    if (!parser.ParseFromString(text, &document)) {
        std::fprintf(stderr, "zelshow: %s is not a valid kx.data.ClearGroupsDocument:\n%s",
                     input.c_str(), errors.Text().c_str());
        return false;
    }
    std::string bytes;
    if (!document.SerializeToString(&bytes) || !WriteBinary(output, bytes)) {
        std::fprintf(stderr, "zelshow: cannot write %s\n", output.c_str());
        return false;
    }
    std::printf("zelshow: %s -> %s (%zu byte(s))\n", input.filename().c_str(),
                output.filename().c_str(), bytes.size());
    return true;
}

// The cue ids of a presentation in the order its arrangement plays them (every group in order
// when the arrangement is not found), as the engine counts cue indexes.
std::vector<const kx::data::UUID*> ArrangedCueIds(const kx::data::Presentation& presentation,
                                                  const kx::data::UUID& arrangement) {
    std::vector<const kx::data::Presentation::CueGroup*> groups;
    const kx::data::Presentation::Arrangement* chosen = nullptr;
    for (const auto& candidate : presentation.arrangements()) {
        if (candidate.uuid().string() == arrangement.string()) {
            chosen = &candidate;
        }
    }
    if (chosen != nullptr) {
        for (const auto& id : chosen->group_identifiers()) {
            for (const auto& group : presentation.cue_groups()) {
                if (group.group().uuid().string() == id.string()) {
                    groups.push_back(&group);
                    break;
                }
            }
        }
    } else {
        for (const auto& group : presentation.cue_groups()) {
            groups.push_back(&group);
        }
    }
    std::vector<const kx::data::UUID*> ids;
    for (const auto* group : groups) {
        for (const auto& id : group->cue_identifiers()) {
            ids.push_back(&id);
        }
    }
    return ids;
}

// One trigger per arranged cue of a whole presentation; false (with the reason printed) when a
// cue the arrangement names is missing or a file cannot be written.
bool ExpandPresentation(const kx::data::SendData& source, const fs::path& input,
                        const fs::path& folder) {
    const auto& presentationCue = source.trigger_cue().presentation();
    const auto& presentation = presentationCue.presentation();
    const kx::data::UUID arrangement = presentationCue.has_arrangement_id()
                                           ? presentationCue.arrangement_id()
                                           : presentation.selected_arrangement();
    const auto ids = ArrangedCueIds(presentation, arrangement);
    if (ids.empty()) {
        std::fprintf(stderr, "zelshow: %s: the presentation arranges no cue\n", input.c_str());
        return false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "zelshow: cannot create %s\n", folder.c_str());
        return false;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const kx::data::Cue* cue = nullptr;
        for (const auto& candidate : presentation.cues()) {
            if (candidate.uuid().string() == ids[i]->string()) {
                cue = &candidate;
                break;
            }
        }
        if (cue == nullptr) {
            std::fprintf(stderr, "zelshow: %s: the arrangement names cue %s, which is not there\n",
                         input.c_str(), ids[i]->string().c_str());
            return false;
        }
        kx::data::SendData message = source;
        auto* trigger = message.mutable_trigger_cue();
        *trigger->mutable_cue() = *cue;
        trigger->mutable_presentation()->set_cue_index(static_cast<int32_t>(i));
        *trigger->mutable_presentation()->mutable_arrangement_id() = arrangement;
        // The cue's place, as a host names it: without one the engine takes it for the editor's.
        auto* place = trigger->mutable_trigger_options()->mutable_network_identifier();
        place->clear_identifiers();
        place->add_identifiers()->set_index(static_cast<int32_t>(i));
        if (!Write(message, input, folder / (std::to_string(i + 1) + ".senddata"))) {
            return false;
        }
    }
    return true;
}

// Converts the cues/ subfolder, if there is one; the number of files that failed.
int ConvertCues(const fs::path& in, const fs::path& out) {
    std::error_code ec;
    if (!fs::is_directory(in, ec)) {
        return 0;
    }
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(in, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pbtxt") {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    int failed = ec ? 1 : 0;
    for (const auto& input : inputs) {
        kx::data::SendData message;
        bool ok = Parse(input, message);
        if (ok && message.has_trigger_cue() && !message.trigger_cue().has_cue() &&
            message.trigger_cue().has_presentation()) {
            ok = ExpandPresentation(message, input, out / input.stem());
        } else if (ok) {
            fs::path output = out / input.filename();
            output.replace_extension(".senddata");
            ok = Write(message, input, output);
        }
        failed += ok ? 0 : 1;
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelshow <in-folder> <out-folder>\n");
        return 2;
    }
    const fs::path in = argv[1];
    const fs::path out = argv[2];
    std::error_code ec;
    if (!fs::is_directory(in, ec)) {
        std::fprintf(stderr, "zelshow: input folder %s does not exist\n", in.c_str());
        return 1;
    }
    fs::create_directories(out, ec);
    if (ec || !fs::is_directory(out, ec)) {
        std::fprintf(stderr, "zelshow: cannot create output folder %s\n", out.c_str());
        return 1;
    }

    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(in, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pbtxt") {
            inputs.push_back(entry.path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "zelshow: cannot list %s: %s\n", in.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "zelshow: %s holds no .pbtxt file\n", in.c_str());
        return 1;
    }

    // Every file is tried so that one run reports every broken file, not just the first.
    int failed = 0;
    for (const auto& input : inputs) {
        fs::path output = out / input.filename();
        const bool clearGroups = IsClearGroups(input);
        if (clearGroups) {
            const std::string name = input.filename().string();
            output = out / (name.substr(0, name.size() - kClearGroupsSuffix.size()) +
                            ".cleargroups");
        } else {
            output.replace_extension(".senddata");
        }
        if (!(clearGroups ? ConvertClearGroups(input, output) : Convert(input, output))) {
            // An older conversion of a file that is now broken would be fed as if it were current.
            fs::remove(output, ec);
            ++failed;
        }
    }
    failed += ConvertCues(in / "cues", out / "cues");
    // The show's pictures go with it unchanged: its documents name them relative to the show's
    // folder, which the host gives the engine as the show root.
    if (fs::is_directory(in / "media", ec)) {
        fs::copy(in / "media", out / "media",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "zelshow: cannot copy %s: %s\n", (in / "media").c_str(),
                         ec.message().c_str());
            ++failed;
        }
    }
    if (failed != 0) {
        std::fprintf(stderr, "zelshow: %d file(s) not converted\n", failed);
        return 1;
    }
    return 0;
}
