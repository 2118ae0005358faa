// Output that never leaves a half-written file behind: a regular file is written under a temporary
// name beside it and renamed over the target only when the run succeeded.
#ifndef MOTTLE_TOOLS_OUTPUT_FILE_H
#define MOTTLE_TOOLS_OUTPUT_FILE_H

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tool {

// An output or file-system failure; what() is one line naming the file.
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
  public:
    // "-" is standard output. An existing path that is not a regular file (a device, a FIFO) is
    // opened and written in place, since it cannot be replaced by a rename. Throws OutputError.
    explicit OutputFile(std::string path);
    // Without commit(), the temporary file is removed and the target is left as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return stream; }
    // The name to use in messages: the path given, or "standard output".
    const std::string& name() const { return displayName; }
    // Flushes and closes, then renames the temporary file over the target. Throws OutputError.
    void commit();

  private:
    void discard() noexcept;

    std::string path;
    std::string displayName;
    std::string tempPath; // empty when writing in place
    std::FILE* stream = nullptr;
    bool isStdout = false;
    int signalSlot = -1;
};

// True when both descriptors or paths name one regular file (same device and inode), so that
// writing one would destroy the other. A path that does not exist names nothing.
bool sameRegularFile(int fd, const std::string& path);
bool sameRegularFile(int fd, int otherFd);
// True when two output paths would end as one file: the same existing file, or, where either is
// still to be made, the same name in the same directory.
bool sameOutputPath(const std::string& a, const std::string& b);

// Removes the temporary output files if the process is ended by SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM or SIGXFSZ, then lets the signal take its usual course. A
// signal the process inherited as ignored stays ignored.
void removeTemporaryOnSignals();

} // namespace tool

#endif // MOTTLE_TOOLS_OUTPUT_FILE_H
