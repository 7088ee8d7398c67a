// Old documents of every kind through the whole migration: the safe XML reader, each kind's
// converter and the writer of the new document. The bytes go through a file because that is
// what the migration reads; one process reuses one private folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzTarget.h"
#include "core/migration/MigrateDocument.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/zel-migration-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

}  // namespace

ZEL_FUZZ_TARGET(Migration) {
    if (size == 0) {
        return 0;
    }
    const std::string input = Folder() + "/old.xml";
    const std::string output = Folder() + "/new.doc";
    if (FILE* file = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, file);
        std::fclose(file);
    } else {
        std::abort();
    }
    zel::MessageLog log;
    zel::MigrateDocument(input.c_str(), output.c_str(), static_cast<int32_t>(data[0] % 6), nullptr,
                         &log);
    std::remove(output.c_str());
    return 0;
}
