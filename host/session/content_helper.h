// Helper processes that a game module runs to prepare its content.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace varlune {

// Runs `program` with `arguments` in `folder` (empty: the current one), its
// standard output and error going to `log_file` (created new). With
// `on_started`, the log is searched while the helper runs for the line
// "[snes-content] work-started" and `on_started` is called once when it
// appears. Returns the helper's exit code (128 + signal when a signal ended
// it); throws std::runtime_error when the log, the start or the wait fails.
int RunContentHelper(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& folder, const std::string& log_file, const std::function<void()>& on_started);

// One argument in the Windows quoting rules, for messages that show a
// command line.
std::string Quote(const std::string& argument);

}  // namespace varlune
