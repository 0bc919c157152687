// Files and standard streams: reading input in blocks, and writing output so
// that a named file is replaced only by a complete result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "progress.hpp"

namespace kelu::cli {

// Where input bytes come from. read() fills up to n bytes and returns how many
// it gave; 0 means the end of the input (or a read error, see input).
class byte_source {
  public:
    virtual ~byte_source() = default;
    virtual std::size_t read(std::uint8_t *into, std::size_t n) = 0;
};

// Reads into [into, into + n) until it is full or the source ends; returns the
// number of bytes read.
std::size_t read_fully(byte_source &source, std::uint8_t *into, std::size_t n);

// After a failed write: when it failed because the reader of a pipe has gone
// (`kelu.exe decode big.kelu | head -c 10`), ends the program at once without
// a word, exit status 2, as SIGPIPE ends it quietly elsewhere. Windows only;
// elsewhere does nothing.
void end_if_reader_gone();

// Switches standard input and output to binary mode where text mode would
// change bytes (Windows); elsewhere does nothing.
void use_binary_stdio();

// A file opened for reading, or standard input for "-".
class input final : public byte_source {
  public:
    input() = default;
    input(const input &) = delete;
    input &operator=(const input &) = delete;
    ~input() override;

    // False with a message in `error` when the file cannot be opened.
    bool open(const std::string &path, std::string &error);
    std::size_t read(std::uint8_t *into, std::size_t n) override;
    // Closes the file now (Windows cannot replace a file that is open, and
    // the output may replace the input).
    void close();

    // The name used in messages: the path, or "<stdin>".
    const std::string &name() const { return name_; }
    // After read() returned 0: the reason, when it was a read error.
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }

  private:
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    std::string name_;
    std::string error_;
    progress progress_;
};

// Where output goes. "-" is standard output. A regular file named by its own
// name (after following symbolic links) is written as a temporary file beside
// it that commit() renames over it, keeping its mode, owner and group; without
// commit() the temporary file is removed and the file keeps what it had. One
// whose folder would not let it be replaced (no right to create a file there;
// a sticky folder and another's file) is written in place, as > writes it,
// and notice() says so.
// Anything else (a device, a FIFO, standard output or error under any name,
// the file standard output or error already is) is opened and written
// through, as the shell's > would, so what came before a failure stays there.
// Bytes are gathered in blocks of output_block bytes, which go out when full,
// at commit(), and at discard() to a target written through; large writes go
// out at once.
class output {
  public:
    output() = default;
    output(const output &) = delete;
    output &operator=(const output &) = delete;
    ~output();

    // False with a message in `error` when the target cannot be written, or
    // when it would be written through to a file that is one of `inputs`
    // (files by name, "-" for standard input): the program would read back
    // what it wrote, without end.
    bool open(const std::string &path, const std::vector<std::string> &inputs, std::string &error);
    bool write(const void *data, std::size_t n);
    // Room for n bytes at the end of the block, for a producer to write into
    // and then report with produced(k), k <= n; null after a write error.
    std::uint8_t *room(std::size_t n);
    void produced(std::size_t n) { held_ += n; }
    // False once a write has failed (error() says why).
    bool good() const { return error_.empty(); }
    // Flushes and closes; a temporary file is synced and moved into place.
    bool commit(std::string &error);
    void discard();

    // The name used in messages: the path, or "<stdout>".
    const std::string &name() const { return name_; }
    const std::string &error() const { return error_; }
    // A note for standard error about how the target is written (a regular
    // file written in place), else empty.
    const std::string &notice() const { return notice_; }
    // True when the target is a terminal.
    bool is_terminal() const;
    // The output is UTF-8 text: a Windows console gets it as UTF-16, since
    // it shows bytes in its code page, which may hold none of the text.
    void writes_text();
    // True when written bytes reach the target at once (no temporary file).
    bool writes_through() const { return temporary_.empty(); }

  private:
    // A named target, opened by the system's rules; these and is_terminal,
    // writes_text and write_out are in output_posix.cpp and
    // output_windows.cpp, the rest in output.cpp.
    bool open_target(const std::string &path, std::string &error);
    bool refuse_inputs(const std::vector<std::string> &inputs, std::string &error);
    bool open_through(const std::string &path, std::string &error);
    bool open_descriptor(int fd, std::string &error);
    bool open_in_place(const std::string &target, std::string &error);
    bool open_replacement(const std::string &target, std::string &error);
    std::string cannot_write(int error_number) const;
    bool flush_held();
    bool write_out(const std::uint8_t *data, std::size_t n);

    std::FILE *file_ = nullptr;
    bool owned_ = false;  // file_ is ours to close
    std::string name_;
    std::string target_;     // the file a temporary file replaces
    std::string temporary_;  // empty when writing through
    std::string error_;
    std::string notice_;
    bool truncate_ = false;  // a regular file written in place, cut once open() checked it
    bool console_ = false;   // UTF-8 text to a Windows console
    std::string unwritten_;  // a character cut off by the end of a block, for the console
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t block_size_ = 0;
    std::size_t held_ = 0;  // bytes of block_ not yet written
};

// Output is gathered in blocks of this size; a write at least a quarter of
// it goes out without a copy.
inline constexpr std::size_t output_block = std::size_t{1} << 18;

}  // namespace kelu::cli
