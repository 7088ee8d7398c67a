// zelhost's command line: the options read and checked, and the show script read and parsed
// before anything is loaded, so that a mistake is reported before the engine starts.
#include "HostOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "HostLink.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// Goes to standard error, so the text of --help stays the only thing on standard output.
// ReadOptions calls this in two cases, a word it doesn't know (or one whose value is missing) and
// a command line that leaves nothing to do; its other refusals print a single line of their own.
void Usage() {
    std::fprintf(stderr,
                 "usage: zelhost [--library <libzelcore.so>]\n"
                 "               [--frames <dir> [--at <seconds> | --script <file>]\n"
                 "                [--clock manual|steady]]\n"
                 "               [--api-port <port> [--api-control-password-file <file>]\n"
                 "                [--api-observe-password-file <file>] [--api-web-root <dir>]\n"
                 "                [--stage [--stage-password-file <file>]]\n"
                 "                [--link] [--link-group <name>] [--link-password-file <file>]\n"
                 "                [--link-invite <ip>:<port>]]\n"
                 "               [--planning-token-file <file>] [--stay] [<show-folder>]\n"
                 "zelhost --help lists what each option does.\n");
}

// What a user asked for with --help: every option on a line of its own, on standard output.
void Help() {
    // The defaults and limits here are plain text, tied to nothing: 0.1 for --at and manual for
    // --clock are set in HostOptions, and the range 0 to 3600 is checked in ReadOptions. Change
    // them together. fputs prints the text as it stands, so a percent sign added here would need
    // no escaping.
    std::fputs(
        "usage: zelhost [options] [<show-folder>]\n"
        "Loads the engine, feeds it the show folder and runs it headless.\n"
        "\n"
        "  --library <file>                    the engine library (default: the build's)\n"
        "  --frames <dir>                      run a render engine and write its outputs as PNG "
        "files to <dir>\n"
        "  --at <seconds>                      without a script: when the frames are written "
        "(0 to 3600, default 0.1)\n"
        "  --script <file>                     play a show script (needs --frames and a show "
        "folder; docs/show-scripts.md)\n"
        "  --clock manual|steady               the render engine's clock (default manual)\n"
        "  --api-port <port>                   serve the network API on 127.0.0.1:<port> (0 picks "
        "one); implies --stay\n"
        "  --api-control-password-file <file>  the API's control password (first line of "
        "<file>)\n"
        "  --api-observe-password-file <file>  the API's observe password (first line of "
        "<file>)\n"
        "  --api-web-root <dir>                serve the files of an existing folder <dir> "
        "without a password\n"
        "  --stage                             serve stage displays on the API's port\n"
        "  --stage-password-file <file>        the stage displays' password; implies --stage\n"
        "  --link                              link with other machines (needs --api-port)\n"
        "  --link-group <name>                 the link group to make or join; implies --link\n"
        "  --link-password-file <file>         the group's join password (16 characters at "
        "least); implies --link\n"
        "  --link-invite <ip>:<port>           invite that machine into the group (needs "
        "--link-group)\n"
        "  --planning-token-file <file>        the planning service's sign-in token (first "
        "line of <file>)\n"
        "  --stay                              stay up until SIGINT or SIGTERM\n"
        "  --help                              print this and exit\n",
        stdout);
}

// Only the first line counts; further lines are ignored. A file that can't be opened or holds no
// bytes gives false, while a file whose first line is blank gives true with an empty password.
// Spaces are kept as part of the password.
bool ReadPassword(const char* path, std::string* password) {
    std::ifstream in(path);
    if (!in || !std::getline(in, *password)) {
        return false;
    }
    // getline drops the line feed but keeps the carriage return of a file saved with Windows line
    // endings: "secret\r\n" arrives as "secret\r" and would never match what a user types.
    if (!password->empty() && password->back() == '\r') {
        password->pop_back();
    }
    return true;
}

}  // namespace

// One pass over the words, then the checks that need several options at once, so options may come
// in any order. A value is taken with ++i inside its branch, after which argv[i] is the value
// itself, as the error messages rely on. An option that ends the line without its value fails its
// i + 1 < argc test and falls through to the branch for unknown options. After a nonzero return
// the options are only partly filled.
int ReadOptions(int argc, char** argv, HostOptions* options) {
    HostOptions& o = *options;
    // Set before the loop so that --library can replace it.
    o.library = ZEL_DEFAULT_LIBRARY;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Help();
            // The return value 0 also means "go on", so the caller has to look at this flag before
            // it starts anything. The checks after the loop are skipped, but a bad option that
            // stands before --help is still refused first.
            o.helpShown = true;
            return 0;
        } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            o.library = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            o.frames = argv[++i];
        } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            char* end = nullptr;
            o.at = std::strtod(argv[++i], &end);
            // An unmoved end means no number was read, and a leftover character means trailing
            // text, as in "5s". The range is written as a negated "inside" test because strtod
            // accepts "nan", which fails every comparison: at < 0 || at > 3600 would let it
            // through.
            if (end == argv[i] || *end != '\0' || !(o.at >= 0.0 && o.at <= 3600.0)) {
                std::fprintf(stderr, "zelhost: --at takes seconds from 0 to 3600\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            o.scriptPath = argv[++i];
        } else if (std::strcmp(argv[i], "--clock") == 0 && i + 1 < argc) {
            o.clock = argv[++i];
            if (o.clock != "manual" && o.clock != "steady") {
                std::fprintf(stderr, "zelhost: --clock is manual or steady\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--api-port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // A number too large for long comes back from strtol as its largest or smallest value,
            // so the range test refuses it too. The cast to uint32_t below depends on this test.
            if (end == argv[i] || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "zelhost: --api-port takes a port from 0 to 65535\n");
                return 2;
            }
            // Kept apart from the port because 0 is a valid port here (one is picked), so the port
            // alone can't tell whether the API was asked for.
            o.api.on = true;
            o.api.port = static_cast<uint32_t>(port);
        } else if (std::strcmp(argv[i], "--api-control-password-file") == 0 && i + 1 < argc) {
            if (!ReadPassword(argv[++i], &o.api.controlPassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--api-observe-password-file") == 0 && i + 1 < argc) {
            if (!ReadPassword(argv[++i], &o.api.observePassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--planning-token-file") == 0 && i + 1 < argc) {
            // The token is read by the same rules as a password: first line only, carriage return
            // dropped. On failure the message names the file, never its content.
            if (!ReadPassword(argv[++i], &o.planningToken)) {
                std::fprintf(stderr, "zelhost: cannot read a token from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--stage") == 0) {
            o.api.stage = true;
        } else if (std::strcmp(argv[i], "--stage-password-file") == 0 && i + 1 < argc) {
            o.api.stage = true;
            if (!ReadPassword(argv[++i], &o.api.stagePassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--link") == 0) {
            o.api.link = true;
        } else if (std::strcmp(argv[i], "--link-group") == 0 && i + 1 < argc) {
            // Each --link-... option switches linking on by itself, which also brings the command
            // line under the linking checks after the loop.
            o.api.link = true;
            o.api.groupName = argv[++i];
        } else if (std::strcmp(argv[i], "--link-password-file") == 0 && i + 1 < argc) {
            o.api.link = true;
            if (!ReadPassword(argv[++i], &o.api.joinPassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--link-invite") == 0 && i + 1 < argc) {
            o.api.link = true;
            if (!zelhost::HostLink::ParseMember(argv[++i], &o.api.inviteIp, &o.api.invitePort)) {
                std::fprintf(stderr,
                             "zelhost: --link-invite takes IP:PORT (an IPv6 address in "
                             "brackets)\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--api-web-root") == 0 && i + 1 < argc) {
            // A missing folder would start a server whose every page is 404, which reads as a
            // fault of the pages rather than of the command line.
            std::error_code ec;
            // Made absolute at once, so the folder no longer depends on the working directory, and
            // the message below shows the full path that was tried.
            o.api.webRoot = fs::absolute(argv[++i]).string();
            if (!fs::is_directory(o.api.webRoot, ec)) {
                std::fprintf(stderr, "zelhost: --api-web-root: %s is not a folder\n",
                             o.api.webRoot.c_str());
                return 2;
            }
        } else if (std::strcmp(argv[i], "--stay") == 0) {
            o.stay = true;
        } else if (argv[i][0] == '-') {
            // Named first: the usage alone leaves the user to find which word it refused.
            std::fprintf(stderr, "zelhost: %s: unknown option, or its value is missing\n",
                         argv[i]);
            Usage();
            return 2;
        } else {
            // Any word without a leading dash is the show folder; if several are given, the last
            // one wins.
            o.show = argv[i];
        }
    }
    if (o.api.link) {
        // The join password may come from the environment instead of a file.
        if (const char* fromEnvironment = std::getenv("ZELHOST_LINK_PASSWORD");
            o.api.joinPassword.empty() && fromEnvironment != nullptr) {
            // A password from --link-password-file wins over the environment. This comes before
            // the length check so that a password from either source is held to the same minimum.
            o.api.joinPassword = fromEnvironment;
        }
        if (!o.api.on) {
            std::fprintf(stderr, "zelhost: linking needs the network API (--api-port)\n");
            return 2;
        }
        // An empty password passes here; only one that was given and is too short is refused.
        if (!o.api.joinPassword.empty() &&
            o.api.joinPassword.size() < zelhost::HostLink::kMinJoinPassword) {
            std::fprintf(stderr,
                         "zelhost: a join password needs at least %zu characters (the network "
                         "helper never uses a shorter one)\n",
                         zelhost::HostLink::kMinJoinPassword);
            return 2;
        }
        if (!o.api.inviteIp.empty() && o.api.groupName.empty()) {
            std::fprintf(stderr, "zelhost: --link-invite needs --link-group <name>\n");
            return 2;
        }
    }
    // The API implies staying up, so "--api-port 0" alone is a complete command line, while one
    // with neither a show folder nor a reason to stay gets the usage.
    o.stay = o.stay || o.api.on;
    if (o.show.empty() && !o.stay) {
        Usage();
        return 2;
    }
    return 0;
}

// Expects options that ReadOptions accepted with 0. The script comes first, so a faulty one is
// refused before the frames folder is created. Exit code 2 stands for a mistake in the command
// line or the script, 1 for a folder that is missing or can't be made.
int PrepareInputs(HostOptions* options) {
    HostOptions& o = *options;
    std::error_code ec;
    // A bad script is reported before anything is loaded: its author fixes it first.
    if (!o.scriptPath.empty()) {
        if (o.frames.empty() || o.show.empty()) {
            std::fprintf(stderr, "zelhost: --script needs --frames <dir> and a show folder\n");
            return 2;
        }
        std::ifstream in(o.scriptPath, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The iterators read the buffer directly and don't set the stream's state at the end of
        // the file, so this tests whether the file opened. An empty script gets past it and is
        // left to the parser.
        if (!in) {
            std::fprintf(stderr, "zelhost: cannot read the script %s\n", o.scriptPath.c_str());
            return 2;
        }
        o.script = zelhost::ParseShowScript(text);
        if (!o.script.ok()) {
            std::fprintf(stderr, "zelhost: %s: %s\n", o.scriptPath.c_str(), o.script.error.c_str());
            return 2;
        }
    }
    if (!o.show.empty() && !fs::is_directory(o.show, ec)) {
        std::fprintf(stderr, "zelhost: show folder %s does not exist\n", o.show.c_str());
        return 1;
    }
    // The folder is looked for first because create_directories returns false for one that already
    // exists, which would otherwise read as a failure. Missing parent folders are made as well.
    if (!o.frames.empty() && !fs::is_directory(o.frames, ec) &&
        !fs::create_directories(o.frames, ec)) {
        std::fprintf(stderr, "zelhost: cannot make the frames folder %s\n", o.frames.c_str());
        return 1;
    }
    return 0;
}

}  // namespace zelhost
