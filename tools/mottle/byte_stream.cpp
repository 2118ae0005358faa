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
        errno = 0;
        const size_t got = std::fread(dst, 1, size, file);
        if (got < size && std::ferror(file)) throw StreamError(failure(name, "read failed", errno));
        return got;
    }

    int get() override {
        errno = 0;
        const int c = std::getc(file);
        if (c == EOF && std::ferror(file)) throw StreamError(failure(name, "read failed", errno));
        return c == EOF ? -1 : c;
    }

  private:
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
        if (size == 0) return;
        errno = 0;
        if (std::fwrite(src, 1, size, file) != size)
            throw StreamError(failure(name, "write failed", errno));
    }

    void flush() override {
        errno = 0;
        if (std::fflush(file) != 0) throw StreamError(failure(name, "write failed", errno));
    }

  private:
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
