#include "video_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tool {
namespace {

// A pipe holds 64 KiB by default, so a frame of several megabytes crosses it in dozens of
// context switches; a larger pipe cuts the cost of a pipeline by about a third. Best effort:
// the system may cap or refuse the size.
void growPipe([[maybe_unused]] std::FILE* file) {
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    constexpr int kPipeBytes = 1 << 20;
    const int fd = fileno(file);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) &&
        fcntl(fd, F_GETPIPE_SZ) < kPipeBytes)
        fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
#endif
}

std::string failure(const std::string& name, const char* what, int error) {
    std::string text = name + ": " + what;
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text;
}

// Does not close the file: the caller opened it and decides what a failed close means.
class FileSource final : public ByteSource {
  public:
    FileSource(std::FILE* f, std::string n) : file(f), name(std::move(n)) { growPipe(file); }

    size_t read(void* dst, size_t size) override {
        auto* out = static_cast<uint8_t*>(dst);
        size_t got = 0;
        while (got < size) {
            errno = 0;
            got += std::fread(out + got, 1, size - got, file);
            if (got == size || !retry()) break;
        }
        return got;
    }

    int get() override {
        for (;;) {
            errno = 0;
            const int c = std::getc(file);
            if (c != EOF) return c;
            if (!retry()) return -1;
        }
    }

  private:
    // After a short read: true to try again (a signal interrupted it), false at the end of the
    // input; throws for a real error.
    bool retry() {
        if (!std::ferror(file)) return false;
        if (errno != EINTR) throw StreamError(failure(name, "read failed", errno));
        std::clearerr(file);
        return true;
    }

    std::FILE* file;
    std::string name;
};

class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t* d, size_t s) : data(d), size(s) {}

    size_t read(void* dst, size_t want) override {
        const size_t n = std::min(want, size - pos);
        if (n > 0) std::memcpy(dst, data + pos, n);
        pos += n;
        return n;
    }

    int get() override { return pos < size ? data[pos++] : -1; }

  private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

class FileSink final : public ByteSink {
  public:
    FileSink(std::FILE* f, std::string n) : file(f), name(std::move(n)) { growPipe(file); }

    void write(const void* src, size_t size) override {
        const auto* in = static_cast<const uint8_t*>(src);
        size_t done = 0;
        while (done < size) {
            errno = 0;
            done += std::fwrite(in + done, 1, size - done, file);
            if (done < size) interrupted();
        }
    }

    void flush() override {
        for (;;) {
            errno = 0;
            if (std::fflush(file) == 0) return;
            interrupted();
        }
    }

  private:
    // A signal may cut a write short; anything else is the end of this output.
    void interrupted() {
        if (errno != EINTR) throw StreamError(failure(name, "write failed", errno));
        std::clearerr(file);
    }

    std::FILE* file;
    std::string name;
};

} // namespace

std::unique_ptr<ByteSource> fileSource(std::FILE* file, std::string name) {
    return std::make_unique<FileSource>(file, std::move(name));
}

std::unique_ptr<ByteSource> memorySource(const uint8_t* data, size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

std::unique_ptr<ByteSink> fileSink(std::FILE* file, std::string name) {
    return std::make_unique<FileSink>(file, std::move(name));
}

} // namespace tool
