#include "cli_status.h"

#include <algorithm>
#include <cstdio>

#include "cli_platform.h"
#include "cli_text.h"

namespace {

struct CLI_STATUS_BAR_TYPE {
  bool drawn = false;        // a line stands on the terminal
  std::string last_line;     // what was drawn last, to skip redundant redraws
  std::size_t width = 79;    // the line's columns: one less than the terminal's, so it never wraps
};

CLI_STATUS_BAR_TYPE cli_status_bar;

void cli_status_changed(const MVH_STATUS_TYPE& status, void* user_data) {
  CLI_STATUS_BAR_TYPE* bar = static_cast<CLI_STATUS_BAR_TYPE*>(user_data);
  if (!status.open) {
    if (bar->drawn) {
      // Blank the line so that the next message starts on a clean line.
      std::fprintf(stderr, "\r%*s\r", static_cast<int>(bar->width), "");
      std::fflush(stderr);
    }
    bar->drawn = false;
    bar->last_line.clear();
    return;
  }
  if (!bar->drawn) bar->width = cli_terminal_width_get_f() - 1;  // a window resized between jobs
  const std::string line = cli_status_line_get_f(status, bar->width);
  if (bar->drawn && line == bar->last_line) {
    return;
  }
  std::fprintf(stderr, "\r%-*s", static_cast<int>(bar->width), line.c_str());
  std::fflush(stderr);
  bar->drawn = true;
  bar->last_line = line;
}

}  // namespace

std::string cli_status_line_get_f(const MVH_STATUS_TYPE& status, std::size_t width) {
  const long span = status.range_high - status.range_low;
  long percent = 0;
  if (span > 0) {
    const long done = status.progress < 0 ? 0 : status.progress;
    percent = done >= span ? 100 : static_cast<long>((static_cast<double>(done) * 100.0) / static_cast<double>(span));
  } else if (status.progress > 0) {
    percent = 100;
  }
  std::string text = status.title;
  if (!status.job_type.empty()) {
    text += " (" + status.job_type + ")";
  }
  if (!status.job_object.empty()) {
    text += " " + status.job_object;
  }
  text = cli_text_message_get_f(text);
  const std::string tail = " " + std::to_string(percent) + "%";
  // The bar takes a quarter of the line, 10 to 20 cells, and goes when the
  // line is too narrow for it and a few letters of the title.
  const std::size_t bar_cells = std::min<std::size_t>(20, width / 4);
  std::string bar;
  if (bar_cells >= 10) {
    const std::size_t filled = static_cast<std::size_t>(percent) * bar_cells / 100;
    bar = " [" + std::string(filled, '#') + std::string(bar_cells - filled, '-') + "]";
  }
  const std::size_t fixed = bar.size() + tail.size();
  if (text.size() + fixed > width) {
    const std::size_t room = width > fixed + 3 ? width - fixed - 3 : 0;
    text = text.substr(0, room) + "...";
  }
  std::string line = text + bar + tail;
  if (line.size() > width) line = line.substr(line.size() - width);
  return line;
}

void cli_status_bar_install() {
  if (cli_stderr_terminal_f()) {
    mvh_status_listener_set(cli_status_changed, &cli_status_bar);
  }
}
