#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

// Temporary files being written, for the signal handler: the video and the preview may be open
// at once. A slot's path is complete before its flag is set, and the handler only reads.
constexpr int kSignalSlots = 2;
char gSignalTemp[kSignalSlots][4096];
volatile std::sig_atomic_t gSignalTempSet[kSignalSlots] = {};

// Every signal whose default action ends the process and that a user, a shell or a resource
// limit sends a running job. SIGPIPE is absent: the tool ignores it and reports the write error.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

void onFatalSignal(int sig) {
    for (int i = 0; i < kSignalSlots; ++i) {
        if (gSignalTempSet[i]) unlink(gSignalTemp[i]);
    }
    // Ended by the signal itself, so the parent sees the status it would without the handler.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kEndingSignals)
        sigaddset(&set, sig);
    return set;
}

// Holds the ending signals back while a temporary file is made and recorded, so that none can
// end the run between the two and leave the file unknown to the handler.
class SignalsHeld {
  public:
    SignalsHeld() {
        const sigset_t set = endingSignals();
        pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved;
};

int claimSignalSlot(const std::string& path) {
    for (int i = 0; i < kSignalSlots; ++i) {
        if (!gSignalTempSet[i] && path.size() < sizeof gSignalTemp[i]) {
            std::memcpy(gSignalTemp[i], path.c_str(), path.size() + 1);
            gSignalTempSet[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSignalSlot(int& slot) {
    if (slot >= 0) gSignalTempSet[slot] = 0;
    slot = -1;
}

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path ends at through symbolic links, existing or not: the rename must replace that
// file, in its own directory, and leave the links pointing at it.
std::string followLinks(std::string path) {
    constexpr int kMaxLinks = 40; // as the kernel's own limit, against loops
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : directoryOf(path) + "/" + target;
    }
    return path;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

OutputFile::OutputFile(std::string target) : path(std::move(target)) {
    if (path == "-") {
        isStdout = true;
        displayName = "standard output";
        stream = stdout;
        return;
    }
    displayName = path;
    path = followLinks(path);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw OutputError(path + ": is a directory");
        stream = std::fopen(path.c_str(), "wb");
        if (!stream) throw OutputError(errnoText(path));
        return;
    }
    // The rename needs only the directory's permission, so it would replace a file the user
    // may not write (a read-only one, or another user's in a shared directory); refuse where a
    // shell's redirect would. Opening it without truncating asks the kernel itself, ACLs and
    // read-only mounts included, and changes nothing.
    if (exists) {
        const int probe = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) throw OutputError(errnoText(displayName));
        close(probe);
    }

    std::string pattern = directoryOf(path) + "/." + baseOf(path) + ".mottle-XXXXXX";
    const SignalsHeld held;
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw OutputError(errnoText(path + ": cannot create a temporary file beside it"));
    tempPath = pattern;
    // mkstemp makes the file private; give the result the mode a plain create would, or keep
    // the owner and mode of the file it replaces, as writing it in place would. The owner comes
    // first, since changing it clears the set-id bits; a user may only be able to keep the group.
    if (exists && fchown(fd, st.st_uid, st.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not fatal: the file then belongs to the user who made it, as any new file does.
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (fchmod(fd, mode) != 0) {
        // Not fatal: the data is what matters, and some file systems refuse modes.
    }
    stream = fdopen(fd, "wb");
    if (!stream) {
        const int saved = errno;
        close(fd);
        unlink(tempPath.c_str());
        errno = saved;
        throw OutputError(errnoText(path));
    }
    signalSlot = claimSignalSlot(tempPath);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (isStdout) {
        stream = nullptr;
        return;
    }
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!tempPath.empty()) {
        unlink(tempPath.c_str());
        tempPath.clear();
        releaseSignalSlot(signalSlot);
    }
}

void OutputFile::commit() {
    if (!stream) throw OutputError(displayName + ": already closed");
    if (isStdout) {
        const bool failed = std::fflush(stream) != 0 || std::ferror(stream);
        stream = nullptr;
        if (failed) throw OutputError(errnoText(displayName + ": write error"));
        return;
    }
    const bool writeFailed = std::fflush(stream) != 0 || std::ferror(stream);
    const int flushErrno = errno;
    const bool closeFailed = std::fclose(stream) != 0;
    stream = nullptr;
    if (writeFailed || closeFailed) {
        if (writeFailed) errno = flushErrno;
        const std::string message = errnoText(displayName + ": write error");
        discard();
        throw OutputError(message);
    }
    if (tempPath.empty()) return;
    if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
        const std::string message = errnoText(displayName + ": cannot replace it");
        discard();
        throw OutputError(message);
    }
    tempPath.clear();
    releaseSignalSlot(signalSlot);
}

bool sameRegularFile(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
    return sameFile(a, b);
}

bool sameRegularFile(int fd, int otherFd) {
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0 || fstat(otherFd, &b) != 0) return false;
    return sameFile(a, b);
}

bool sameOutputPath(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    const bool aExists = stat(a.c_str(), &sa) == 0, bExists = stat(b.c_str(), &sb) == 0;
    if (aExists && bExists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (aExists || bExists || baseOf(a) != baseOf(b)) return false;
    char* dirA = realpath(directoryOf(a).c_str(), nullptr);
    char* dirB = realpath(directoryOf(b).c_str(), nullptr);
    const bool same = dirA && dirB && std::strcmp(dirA, dirB) == 0;
    std::free(dirA);
    std::free(dirB);
    return same;
}

void removeTemporaryOnSignals() {
    for (const int sig : kEndingSignals) {
        // An ignored signal stays ignored: nohup, and shells starting background jobs, rely on
        // that to keep the run alive.
        struct sigaction inherited {};
        if (sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        action.sa_mask = endingSignals();
        sigaction(sig, &action, nullptr);
    }
}

} // namespace tool
