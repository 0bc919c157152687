// Where kelu's output goes: every kind of target a person names with -o, and
// what each must be left as, after success, failure and a signal. POSIX only:
// devices, FIFOs, links, other users and signals are what it is about.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_files.hpp"

namespace fs = std::filesystem;

namespace {

fs::path program;
// What starts a program of this build here (an emulator for a cross build).
std::vector<std::string> launcher;

using kelu::test::read_file;
using kelu::test::write_file;

// سلام: its UTF-8 and its encoding.
const std::string salam = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";
const std::string salam_encoded = "\x8A\x95\x7F\x96";

struct Ran {
    int status = -1;  // exit status, or -1 when a signal ended it
    int signal = 0;
    std::string err;
};

// How the child's standard streams are set up: a file (opened with `flags`)
// or an open descriptor of ours.
struct Stream {
    fs::path path;
    int flags = O_WRONLY | O_CREAT | O_TRUNC;
    int fd = -1;
};

class Output : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("kelu_output_test_" + std::to_string(seed()));
        fs::create_directories(dir_ / "io");
        fs::create_directories(dir_ / "work");
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        write_file(work("in.txt"), salam);
        write_file(work("in.kelu"), salam_encoded);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path work(const std::string &name) const { return dir_ / "work" / name; }
    std::set<std::string> work_files() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_ / "work"))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Starts kelu; standard input from `in` (default: empty), standard
    // output to `out` (default: io/stdout), standard error to io/stderr.
    pid_t start(const std::vector<std::string> &args, const Stream &in = {}, const Stream &out = {},
                const std::vector<std::string> &prefix = {}) const {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), launcher.begin(), launcher.end());
        argv.push_back(program_.empty() ? program.string() : program_.string());
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string in_path = in.path.empty() ? "/dev/null" : in.path.string();
        const std::string out_path =
            out.path.empty() ? (dir_ / "io" / "stdout").string() : out.path.string();
        const std::string err_path = (dir_ / "io" / "stderr").string();
        const pid_t pid = fork();
        if (pid != 0) return pid;
        auto attach = [](int fd, int target) {
            if (fd < 0 || dup2(fd, target) < 0) _exit(126);
        };
        attach(in.fd >= 0 ? in.fd : open(in_path.c_str(), O_RDONLY), 0);
        attach(out.fd >= 0 ? out.fd : open(out_path.c_str(), out.flags, 0644), 1);
        attach(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        std::vector<char *> c_args;
        for (std::string &a : argv) c_args.push_back(a.data());
        c_args.push_back(nullptr);
        execvp(c_args[0], c_args.data());
        _exit(127);
    }

    Ran finish(pid_t pid) const {
        int status = 0;
        waitpid(pid, &status, 0);
        Ran r;
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.err = read_file(dir_ / "io" / "stderr");
        return r;
    }

    Ran kelu(const std::vector<std::string> &args, const Stream &in = {},
             const Stream &out = {}) const {
        return finish(start(args, in, out));
    }

    std::string stdout_text() const { return read_file(dir_ / "io" / "stdout"); }

    // The words that run the program as user and group 65534: a copy of the
    // program and its library where that user can run them, and standard
    // streams that user may write.
    std::vector<std::string> other_user() {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        const fs::path library = fs::path(KELU_CODEC_LIBRARY_FILE);
        fs::copy_file(program, bin / "kelu");
        fs::copy_file(library, bin / library.filename());
        fs::permissions(bin, fs::perms::all);
        program_ = bin / "kelu";
        fs::permissions(dir_ / "io", fs::perms::all);
        for (const char *name : {"stdout", "stderr"}) {
            write_file(dir_ / "io" / name, "");
            fs::permissions(dir_ / "io" / name, fs::perms::all);
        }
        return {"setpriv",        "--reuid=65534", "--regid=65534",
                "--clear-groups", "env",           "LD_LIBRARY_PATH=" + bin.string()};
    }

    fs::path dir_;
    fs::path program_;  // a copy of the program other users can run
};

bool is_root() { return geteuid() == 0; }

// A device node of our own with the numbers of /dev/null or /dev/full, so that
// a converter that replaced its target would replace only this one.
bool make_device(const fs::path &path, unsigned minor) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST_F(Output, DevicesAreWrittenThroughNotReplaced) {
    if (!make_device(work("null"), 3) || !make_device(work("full"), 7))
        GTEST_SKIP() << "cannot create device nodes here (not root)";

    Ran r = kelu({"encode", work("in.txt").string(), "-o", work("null").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(work("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    for (const char *command : {"encode", "decode"}) {
        const char *in = std::string(command) == "encode" ? "in.txt" : "in.kelu";
        r = kelu({command, work(in).string(), "-o", work("full").string()});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err,
                  "kelu: cannot write '" + work("full").string() + "': No space left on device\n")
            << command;
        ASSERT_EQ(lstat(work("full").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_EQ(work_files(), (std::set<std::string>{"full", "in.kelu", "in.txt", "null"}));
}

TEST_F(Output, FifoReaderGetsTheOutput) {
    const fs::path fifo = work("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing too, so the reader never waits for a writer and
    // sees the end once the program and this one have closed.
    const int keep = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(keep, 0);
    // Opened here, not in the thread: a reader that came late, after the
    // program and `keep` had closed, would wait for a writer for ever.
    const int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got;
    std::thread reader([&] {
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        close(fd);
    });
    const Ran r = kelu({"encode", work("in.txt").string(), "-o", fifo.string()});
    close(keep);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, salam_encoded);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(work_files(), (std::set<std::string>{"fifo", "in.kelu", "in.txt"}));
}

// `kelu ... -o /dev/stdout >> log` appends to the log, as any program's
// standard output would; so does naming the file that standard output is.
TEST_F(Output, StandardOutputUnderAnyNameKeepsWhatItHad) {
    const fs::path log = work("log");
    for (const std::string &name : {std::string("/dev/stdout"), std::string("/dev/fd/1"),
                                    std::string("/proc/self/fd/1"), log.string()}) {
        SCOPED_TRACE(name);
        write_file(log, "before\n");
        const Ran r =
            kelu({"encode", work("in.txt").string(), "-o", name}, {}, {log, O_WRONLY | O_APPEND});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(log), "before\n" + salam_encoded);
        struct stat st {};
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    // A descriptor that is not open is an error, and nothing is created.
    const Ran r = kelu({"encode", work("in.txt").string(), "-o", "/dev/fd/9"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '/dev/fd/9': Bad file descriptor\n");
}

TEST_F(Output, WrittenThroughStandardErrorKeepsItsContent) {
    const fs::path err = dir_ / "io" / "stderr";
    write_file(err, "before\n");
    const int fd = open(err.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // Standard error is the log here, so the child's stderr must be this fd.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<std::string> words = launcher;
        for (const std::string &word :
             {program.string(), std::string("encode"), work("in.txt").string(), std::string("-o"),
              std::string("/dev/stderr")})
            words.push_back(word);
        std::vector<char *> c_args;
        for (std::string &word : words) c_args.push_back(word.data());
        c_args.push_back(nullptr);
        execvp(c_args[0], c_args.data());
        _exit(127);
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(err), "before\n" + salam_encoded);
}

// Output and messages in one file: what was converted before a failure comes
// first, however much of it there is, and the message last.
TEST_F(Output, TextBeforeAFailureComesBeforeTheMessage) {
    const std::string prefix(300000, 'a');
    write_file(work("bad.kelu"), prefix + "\xBC");
    write_file(work("bad.txt"), prefix + "?");
    for (const char *command : {"decode", "encode"}) {
        SCOPED_TRACE(command);
        const std::string in = work(command == std::string("decode") ? "bad.kelu" : "bad.txt");
        const Ran r = kelu({command, in, "-o", "/dev/stderr"});
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.err.substr(0, prefix.size()), prefix);
        const std::string message = r.err.substr(prefix.size());
        EXPECT_EQ(message.rfind("kelu: " + in, 0), 0u) << message;
        // The failure, and for encode the way out.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'),
                  command == std::string("encode") ? 2 : 1)
            << message;
        EXPECT_EQ(message.back(), '\n');
    }
}

// Output appended to a file that is also an input would be read back as
// input until the disk is full; cat refuses it, and so does kelu, before
// reading anything. A file size limit stands in for the full disk.
TEST_F(Output, OutputWrittenThroughToAnInputIsRefused) {
    const std::string text(400000, 'a');  // more than one output block
    const std::vector<std::string> size_limit = {"/bin/sh", "-c",
                                                 "ulimit -f 4096 && exec \"$0\" \"$@\""};
    const fs::path f = work("f");
    struct Case {
        std::vector<std::string> args;
        Stream in;
        std::string input;  // the file in the message
    };
    const Case cases[] = {
        {{"encode", f.string()}, {}, f.string()},
        {{"encode", f.string(), "-o", f.string()}, {}, f.string()},  // -o names standard output
        {{"decode", work("in.txt").string(), f.string()}, {}, f.string()},
        {{"encode"}, {f, O_RDONLY}, "<stdin>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        write_file(f, text);
        const Ran r = finish(start(c.args, c.in, {f, O_WRONLY | O_APPEND}, size_limit));
        EXPECT_EQ(r.status, 2) << r.signal;
        EXPECT_EQ(r.err, "kelu: '" + c.input +
                             "' is an input and also the output; reading it would read back "
                             "the output without end\n");
        EXPECT_EQ(read_file(f), text);
    }
    // Replaced through a temporary file, the output is a new file: allowed.
    write_file(f, text);
    const Ran r = kelu({"encode", f.string(), "-o", f.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f), text);
}

// A name near the file system's 255-byte limit is a sound target; the
// temporary file beside it must not pass the limit.
TEST_F(Output, TargetsWithNamesNearTheLengthLimitAreReplaced) {
    std::string arabic;
    for (int i = 0; i < 120; ++i) arabic += "\xD8\xB3";  // a 120-letter title
    for (const std::string &name : {arabic + ".kelu", std::string(255, 'n'), arabic + "a.b"}) {
        SCOPED_TRACE(name.size());
        const fs::path target = work(name);
        Ran r = kelu({"encode", work("in.txt").string(), "-o", target.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(target), salam_encoded);
        write_file(target, "old");
        r = kelu({"encode", work("in.txt").string(), "-o", target.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(target), salam_encoded);
        fs::remove(target);
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.kelu", "in.txt"}));
    }
}

TEST_F(Output, SymbolicLinksAreFollowedAndKept) {
    fs::create_directories(work("sub"));
    write_file(work("sub/target"), "old");
    fs::create_symlink("sub/target", work("link"));  // relative to the link's folder
    fs::create_symlink("target", work("sub/link2"));
    fs::create_symlink("../link", work("sub/chain"));  // a link to a link

    for (const char *name : {"link", "sub/link2", "sub/chain"}) {
        SCOPED_TRACE(name);
        write_file(work("sub/target"), "old");
        const Ran r = kelu({"encode", work("in.txt").string(), "-o", work(name).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(work(name)));
        EXPECT_EQ(read_file(work("sub/target")), salam_encoded);
    }

    // A dangling link gets its target created, as the shell's > does.
    fs::create_symlink("sub/new", work("dangling"));
    Ran r = kelu({"encode", work("in.txt").string(), "-o", work("dangling").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(work("dangling")));
    EXPECT_EQ(read_file(work("sub/new")), salam_encoded);

    // A loop is an error and changes nothing.
    fs::create_symlink("loop2", work("loop1"));
    fs::create_symlink("loop1", work("loop2"));
    r = kelu({"encode", work("in.txt").string(), "-o", work("loop1").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '" + work("loop1").string() +
                         "': Too many levels of symbolic links\n");
    EXPECT_EQ(work_files(), (std::set<std::string>{"dangling", "in.kelu", "in.txt", "link", "loop1",
                                                   "loop2", "sub"}));

    // A failed conversion leaves the link and its target alone.
    write_file(work("bad.txt"), "?");
    r = kelu({"encode", work("bad.txt").string(), "-o", work("link").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(work("link")));
    EXPECT_EQ(read_file(work("sub/target")), salam_encoded);
}

TEST_F(Output, ReplacedFileKeepsModeOwnerAndGroup) {
    const fs::path out = work("out");
    write_file(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const bool can_chown = is_root() && chown(out.c_str(), 65534, 65534) == 0;

    const Ran r = kelu({"encode", work("in.txt").string(), "-o", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), salam_encoded);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (can_chown) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// Replacing goes by the rights to write the file, not the folder: a user who
// may not write a file may not have it replaced, even in a folder anyone may
// write to. Root may, as the shell's > lets root write it.
TEST_F(Output, FileTheUserMayNotWriteIsRefused) {
    if (!is_root()) GTEST_SKIP() << "needs root, to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";

    const std::vector<std::string> as_nobody = other_user();
    const fs::path shared = dir_ / "shared";  // world-writable, no sticky bit
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    write_file(shared / "in.txt", salam);
    const fs::path theirs = shared / "theirs";
    write_file(theirs, "root's");
    ASSERT_EQ(chmod(theirs.c_str(), 0444), 0);
    const std::vector<std::string> args = {"encode", (shared / "in.txt").string(), "-o",
                                           theirs.string()};
    Ran r = finish(start(args, {}, {}, as_nobody));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "kelu: cannot write '" + theirs.string() + "': Permission denied\n");
    EXPECT_EQ(read_file(theirs), "root's");
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(shared))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"in.txt", "theirs"}));

    // Root may, and the file keeps its mode.
    r = finish(start(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(theirs), salam_encoded);
    struct stat st {};
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A file the user may write in a folder that would not let it be replaced
// (one the user cannot write; another's file in a sticky folder like /tmp)
// is written in place, as > writes it, with a note that a failure would
// leave part of the output, decided before the input is read.
TEST_F(Output, FileInAFolderThatForbidsReplacingIsWrittenInPlace) {
    if (!is_root()) GTEST_SKIP() << "needs root, to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    const std::vector<std::string> as_nobody = other_user();
    const fs::path locked = dir_ / "locked";  // root's, 0755
    const fs::path sticky = dir_ / "sticky";  // 01777
    fs::create_directories(locked);
    fs::create_directories(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    write_file(dir_ / "in.txt", salam + salam);
    ASSERT_EQ(chmod((dir_ / "in.txt").c_str(), 0644), 0);
    for (const fs::path &folder : {locked, sticky}) {
        SCOPED_TRACE(folder.filename().string());
        const fs::path target = folder / "theirs";
        write_file(target, "root's old and longer content");
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        Ran r = finish(start({"encode", (dir_ / "in.txt").string(), "-o", target.string()}, {}, {},
                             as_nobody));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "kelu: '" + target.string() +
                             "' is written in place, as its folder does not let it be replaced: "
                             "a failure will leave it with part of the output\n");
        EXPECT_EQ(read_file(target), salam_encoded + salam_encoded);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);  // the same file, not a new one of the user's

        write_file(target, "old");
        r = finish(start({"decode", "--quiet", work("in.kelu").string(), "-o", target.string()}, {},
                         {}, as_nobody));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(target), salam);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

// Whatever signal ends the program while it writes a temporary file, the file
// goes with it, and the exit status is still that signal's.
TEST_F(Output, SignalsRemoveTheTemporaryFile) {
    const fs::path fifo = work("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path out = work("out");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        write_file(out, "old");
        // Input from a FIFO we hold open: the program waits for more.
        const pid_t pid = start({"encode", fifo.string(), "-o", out.string()});
        const int writer = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, salam.data(), salam.size()), static_cast<ssize_t>(salam.size()));
        bool temporary_seen = false;
        for (int wait = 0; wait < 500 && !temporary_seen; ++wait) {
            temporary_seen = work_files().size() > 4;
            if (!temporary_seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(temporary_seen);
        kill(pid, sig);
        const Ran r = finish(pid);
        close(writer);
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(read_file(out), "old");
        EXPECT_EQ(work_files(), (std::set<std::string>{"fifo", "in.kelu", "in.txt", "out"}));
    }
}

TEST_F(Output, FailuresToWriteSayWhy) {
    const Stream full{"/dev/full", O_WRONLY};
    Ran r = kelu({"--help"}, {}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '<stdout>': No space left on device\n");
    r = kelu({"--version"}, {}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '<stdout>': No space left on device\n");
    r = kelu({"encode", work("in.txt").string()}, {}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '<stdout>': No space left on device\n");
    r = kelu({"check", work("in.txt").string()}, {}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '<stdout>': No space left on device\n");

    // A missing folder is named as such, not as a temporary file.
    const fs::path missing = work("nodir") / "x";
    r = kelu({"encode", work("in.txt").string(), "-o", missing.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot write '" + missing.string() + "': no folder '" +
                         work("nodir").string() + "'\n");
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.kelu", "in.txt"}));
}

// Encoded bytes only garble a terminal: encode refuses one, before reading,
// unless --force; decode writes text there as any program does.
TEST_F(Output, EncodeRefusesATerminalUnlessForced) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    Stream out;
    out.fd = terminal;
    Ran r = kelu({"encode", work("in.txt").string()}, {}, out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kelu: refusing to write the encoding to a terminal: give -o FILE, or --force\n");
    r = kelu({"encode", "--force", work("in.txt").string()}, {}, out);
    EXPECT_EQ(r.status, 0) << r.err;
    r = kelu({"decode", work("in.kelu").string()}, {}, out);
    EXPECT_EQ(r.status, 0) << r.err;
    close(terminal);
    close(master);
}

// A name is shown as the shell would quote it when it holds a control
// character, as ls shows it, so that no escape sequence reaches the terminal.
TEST_F(Output, NamesWithControlCharactersAreQuotedSafely) {
    const std::string name = "a\033[2J\nb'";
    write_file(work(name), "x?");
    const std::string shown = "$'" + work("").string() + "a\\033[2J\\nb\\''";
    Ran r = kelu({"encode", work(name).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kelu: " + shown + ":1:2: U+003F", 0), 0u) << r.err;
    r = kelu({"check", work(name).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(stdout_text().rfind(shown + ": cannot be encoded", 0), 0u) << stdout_text();
    r = kelu({"decode", work(name + "\x80").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelu: cannot open " + shown.substr(0, shown.size() - 1) +
                         "\\200': No such file or directory\n");
}

// The progress line is rewritten in place and erased at the end, and an error
// message starts a line of its own; --quiet leaves only errors.
TEST_F(Output, ProgressLineGoesAwayWhenDone) {
    const std::string in = work("in.txt").string();
    Ran r = kelu({"encode", "--progress", in, "-o", work("out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err.rfind("\rkelu: " + in + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" of 8 B ("), std::string::npos) << r.err;
    // Not the first read's few bytes (the byte-order mark's look-ahead).
    EXPECT_EQ(r.err.find("3 B of 8 B"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\r');
    const std::string shown = r.err.substr(1, r.err.find('\r', 1) - 1);
    EXPECT_EQ(r.err.substr(r.err.size() - shown.size() - 2),
              "\r" + std::string(shown.size(), ' ') + "\r");

    write_file(work("bad.txt"), "ab?");
    r = kelu({"encode", "--progress", work("bad.txt").string()});
    EXPECT_EQ(r.status, 1);
    const std::string message = "kelu: " + work("bad.txt").string() + ":1:3: U+003F '?'";
    const std::size_t at = r.err.find(message);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err[at - 1], '\r') << r.err;

    r = kelu({"decode", "--quiet", work("in.kelu").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = kelu({"decode", "--progress", "--quiet", work("in.kelu").string()});
    EXPECT_EQ(r.status, 2);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    launcher = kelu::test::program_launcher();
    program = argc > 1 ? fs::path(argv[1]) : fs::absolute(fs::path(argv[0])).parent_path() / "kelu";
    return RUN_ALL_TESTS();
}
