// The progress line on standard error while it is a terminal.
#ifndef MOTTLE_TOOLS_PROGRESS_H
#define MOTTLE_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace tool {

// "frame 120/300  45.2 fps  elapsed 0:02  remaining 0:04"; without a total, no remaining time.
std::string formatProgress(long done, std::optional<long> total, double seconds);
// "1:05", "1:02:03"
std::string formatDuration(double seconds);

class Progress {
  public:
    // Draws nothing unless enabled (the caller decides: stderr a terminal, not --quiet).
    Progress(bool enabled, std::optional<long> total, std::FILE* out = stderr);
    // Called after each frame; redraws at most a few times a second.
    void update(long done);
    // Draws the final state and ends the line, so later messages start on a line of their own.
    void finish(long done);

  private:
    void draw(long done, double seconds);

    bool enabled;
    std::optional<long> total;
    std::FILE* out;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDraw;
    size_t lastWidth = 0;
    bool drawn = false;
};

} // namespace tool

#endif // MOTTLE_TOOLS_PROGRESS_H
