/*
 * Formats and redraws a one-line progress display in place. update limits how often it draws,
 * finish draws regardless of the interval and ends the line, and both go through draw, which
 * remembers the width of the last text. When disabled, neither writes anything.
 */
#include "progress.h"

#include <cmath>

namespace tool {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{250};

} // namespace

std::string formatDuration(double seconds) {
    // Converting a NaN, an infinity or an oversized value to long would be undefined, so
    // non-finite input becomes zero first.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounding before the split lets it carry: 59.6 seconds gives 1:00, not 0:60.
    const long total = static_cast<long>(seconds + 0.5);
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buf[48];
    if (h > 0) {
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", h, m, s);
    } else {
        std::snprintf(buf, sizeof buf, "%ld:%02ld", m, s);
    }
    return buf;
}

std::string formatProgress(long done, std::optional<long> total, double seconds) {
    const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    char buf[160];
    if (total) {
        std::snprintf(buf, sizeof buf, "frame %ld/%ld  %.1f fps  elapsed %s", done, *total, fps,
                      formatDuration(seconds).c_str());
    } else {
        std::snprintf(buf, sizeof buf, "frame %ld  %.1f fps  elapsed %s", done, fps,
                      formatDuration(seconds).c_str());
    }
    std::string line = buf;
    // A zero rate would divide by zero, and a count past the total would give a negative time, so
    // both leave the estimate out.
    if (total && fps > 0 && *total >= done) {
        line += "  remaining " + formatDuration(static_cast<double>(*total - done) / fps);
    }
    return line;
}

Progress::Progress(bool enabled_, std::optional<long> total_, std::FILE* out_)
    : enabled(enabled_), total(total_), out(out_), started(std::chrono::steady_clock::now()),
      lastDraw(started) {
}

void Progress::update(long done) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The drawn flag lets the first update through even within the interval after construction.
    if (drawn && now - lastDraw < kRedrawInterval) return;
    lastDraw = now;
    draw(done, std::chrono::duration<double>(now - started).count());
}

void Progress::finish(long done) {
    if (!enabled) return;
    draw(done, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::fputc('\n', out);
    std::fflush(out);
}

void Progress::draw(long done, double seconds) {
    std::string line = "mottle: " + formatProgress(done, total, seconds);
    const size_t width = line.size();
    // Blank out the tail of a longer previous line.
    if (width < lastWidth) line.append(lastWidth - width, ' ');
    // Stores the width without the padding: a 60-character line after one of 64 gets 4 blanks, and
    // the next needs none for it.
    lastWidth = width;
    std::fprintf(out, "\r%s", line.c_str());
    std::fflush(out);
    drawn = true;
}

} // namespace tool
