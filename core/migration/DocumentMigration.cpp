/*
 * Runs the fixed sequence of converting an old XML document into a protobuf file: parse, walk the
 * root, write, release. Migrate drives the sequence through virtual steps, and several of them do
 * nothing here and report success, so a derived converter supplies the real conversion and output.
 * The walk, the name lookup and the writer all rely on paths and a tree that Migrate stores in
 * members first. A nonzero result from any step stops the run and becomes Migrate's result.
 */
#include "core/migration/DocumentMigration.h"

#include <cstdio>

#include <google/protobuf/message_lite.h>

#include "applicationInfo.pb.h"
#include "base/logging/Log.h"
#include "base/logging/OsVersion.h"
#include "core/migration/OutputFile.h"
#include "core/migration/XmlAttribute.h"

namespace zel {

// The qualified call states what virtual dispatch does in a destructor anyway: a derived override
// of Close is not reached from here.
Zel6Zel7DocumentMigration::~Zel6Zel7DocumentMigration() { Zel6Zel7DocumentMigration::Close(); }

void Zel6Zel7DocumentMigration::Close() {
    // root_ points into the tree that document_ owns, so both go together and no dangling root
    // remains.
    root_ = nullptr;
    document_.reset();
}

ZelMigrationResult Zel6Zel7DocumentMigration::Migrate(const char* inputPath,
                                                      const char* outputPath,
                                                      const IEffectCatalog* effects,
                                                      MessageLog* log) {
    // Only the pointers are kept and Close leaves them set, so the caller's strings must outlive
    // every later use, including GetDocumentName.
    inputPath_ = inputPath;
    outputPath_ = outputPath;
    effects_ = effects;
    std::string reason;
    document_ = ReadOldDocument(inputPath, &reason);
    if (!document_) {
        Close();
        LogError("Couldn't migrate Zel6 document: couldn't open: %s", inputPath);
        LogError("Reading %s failed: %s", inputPath, reason.c_str());
        return kMigrationInputOrOutputFailed;
    }
    root_ = xmlDocGetRootElement(document_.get());
    if (root_ == nullptr) {
        Close();
        LogError("Couldn't find the rootnode");
        return kMigrationContentMalformed;
    }
    // Cleared on each run so that a flag from an earlier document cannot fail this one.
    failWhole_ = false;
    ZelMigrationResult converted = ConvertRoot(log);
    // An error code from the conversion takes precedence; the flag only turns a success into a
    // failure, and does so before anything is written.
    if (converted == 0 && failWhole_) {
        converted = kMigrationContentMalformed;
    }
    if (converted != 0) {
        Close();
        return converted;
    }
    if (const ZelMigrationResult result = WriteDocument(log); result != 0) {
        return result;
    }
    Close();
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::WriteDocument(MessageLog*) { return 0; }

ZelMigrationResult Zel6Zel7DocumentMigration::WriteMessage(
    const google::protobuf::MessageLite& document, MessageLog*) {
    std::string bytes;
    // Serializing to memory first means that a failure here leaves the output path untouched.
    if (!document.SerializeToString(&bytes)) {
        Close();
        LogError("Couldn't serialize new document to protobuf.");
        return kMigrationContentMalformed;
    }
    std::string reason;
    switch (WriteFileAtomically(outputPath_, bytes, &reason)) {
    case OutputFileResult::kWritten:
        return 0;
    case OutputFileResult::kCannotOpen:
        LogError("Couldn't open output file for writing: %s", outputPath_);
        return kMigrationInputOrOutputFailed;
    // Leaves the switch for the message below, which includes the reason.
    case OutputFileResult::kWriteFailed:
        break;
    }
    LogError("Couldn't write output file %s: %s", outputPath_, reason.c_str());
    return kMigrationInputOrOutputFailed;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertRoot(MessageLog* log) {
    for (const xmlNode* child = root_->children; child != nullptr; child = child->next) {
        if (const ZelMigrationResult result = ConvertChildNodes(child, log); result != 0) {
            return result;
        }
    }
    return 0;
}

// Serves both the root's children and the entries of a "slides" array, so a slide converts the
// same way at either level.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertChildNodes(const xmlNode* node,
                                                                MessageLog* log) {
    if (NodeNameIs(node, "KXDisplaySlide")) {
        return ConvertDisplaySlideToCue(node, log);
    }
    if (NodeNameIs(node, "array")) {
        return ConvertArrays(node, log);
    }
    // The log pointer only decides whether the warning appears; an unknown element is skipped as a
    // success either way.
    if (log != nullptr) {
        LogWarning("Received unexpected child element in the root node with name %s",
                   NodeName(node));
    }
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertArrays(const xmlNode* node,
                                                            MessageLog* log) {
    const XmlAttribute name(node, "kxXMLIvarName");
    if (!name.HasValue()) {
        LogError("Found an array without a kxXMLIvarName %s", NodeName(node));
        return kMigrationContentMalformed;
    }
    // An array with another name, say "cues", is skipped silently, whereas one with no name at all
    // fails the document.
    if (!name.Equals("slides")) {
        return 0;
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (const ZelMigrationResult result = ConvertChildNodes(child, log); result != 0) {
            return result;
        }
    }
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertDisplaySlideToCue(const xmlNode*,
                                                                       MessageLog*) {
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertSlideTimerCue(const xmlNode*,
                                                                   kx::data::Cue*,
                                                                   MessageLog*) {
    return 0;
}

std::string Zel6Zel7DocumentMigration::GetDocumentName() const {
    // Constructing a std::string from null is undefined, so before Migrate has run the empty path
    // stands in and gives an empty name.
    return DocumentNameFromPath(inputPath_ != nullptr ? inputPath_ : "");
}

std::string Zel6Zel7DocumentMigration::DocumentNameFromPath(const std::string& path) {
    // Documents come from Windows and from here alike: both separators count. A bare file name
    // has no folder part and, as before, gives no name.
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return {};
    }
    const std::size_t dot = path.find_last_of('.');
    const std::size_t start = separator + 1;
    // A dot in a folder name must not count as an extension: "a.b/song" has its dot at 1 and
    // separator at 3, giving "song". Only the last extension goes: "x/song.v2.pro" has separator 1
    // and dot 9, so 7 characters from index 2 give "song.v2".
    if (dot != std::string::npos && dot > separator) {
        return path.substr(start, dot - start);
    }
    return path.substr(start);
}

void Zel6Zel7DocumentMigration::FillApplicationInfo(kx::data::ApplicationInfo* info,
                                                    MessageLog*) {
    // The schema names no Linux platform; readers of these documents expect the Windows value
    // for documents written by this engine. The version is the running kernel's.
    info->set_platform(kx::data::ApplicationInfo::PLATFORM_WINDOWS);
    const OsVersion os = GetOsVersion();
    auto* platform = info->mutable_platform_version();
    platform->set_major_version(os.major);
    platform->set_minor_version(os.minor);
    platform->set_patch_version(os.build);
    // Ample room: three 32-bit values of up to 10 digits, two dots and the terminator need 33
    // bytes.
    char build[128];
    std::snprintf(build, sizeof build, "%u.%u.%u", os.major, os.minor, os.build);
    platform->set_build(build);
    info->set_application(kx::data::ApplicationInfo::APPLICATION_QUORVANE);
    auto* application = info->mutable_application_version();
    // These three numbers and the build text below state the same version and must change
    // together.
    application->set_major_version(7);
    application->set_minor_version(0);
    application->set_patch_version(0);
    application->set_build("7.0.0");
}

}  // namespace zel
