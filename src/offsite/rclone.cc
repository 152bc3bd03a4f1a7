/*
 * Builds the argument vector and standard input of each rclone call from the OffsiteSettings held
 * by Rclone, and reads rclone's answers back: ParseListing turns lsjson output into RemoteEntry
 * values, and RcloneFailure turns standard error and the exit status into one message. Base puts
 * the shared options and the subcommand first, each call adds its own flags, then "--" and the
 * paths.
 */
#include "offsite/rclone.h"

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace ab {
namespace {

// Used by RcloneFailure only when rclone logged nothing usable; any code above 128 is reported as
// a signal, and any other unlisted code as unknown.
const char* ExitMeaning(int code) {
  switch (code) {
    case 1: return "syntax or usage error";
    case 2: return "error not otherwise categorised";
    case 3: return "directory not found";
    case 4: return "file not found";
    case 5: return "temporary error (one that more retries might fix)";
    case 6: return "less serious errors";
    case 7: return "fatal error (one that more retries won't fix, like account suspended)";
    case 8: return "transfer limit exceeded";
    case 9: return "no files transferred";
    case 126: return "rclone could not be run";
    case 127: return "rclone not found";
    default: return code > 128 ? "ended by a signal" : "unknown";
  }
}

// Go's log prefix "2024/03/15 09:05:00 " in front of rclone's plain messages.
std::string WithoutTimestamp(const std::string& line) {
  // Checks the separators at fixed offsets ('/' at 4 and 7, ' ' at 10 and 19, ':' at 13 and 16)
  // and drops those 20 bytes; a line that does not match, or has nothing after the prefix, stays
  // whole.
  if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' &&
      line[16] == ':' && line[19] == ' ') {
    return line.substr(20);
  }
  return line;
}

}  // namespace

std::vector<std::string> Rclone::Base(const std::string& subcommand) const {
  return {s_.rclone_program,
          "--config=" + s_.rclone_config,
          "--use-json-log",
          "--ask-password=false",
          "--retries=1",
          "--low-level-retries=3",
          "--contimeout=30s",
          "--timeout=5m",
          subcommand};
}

RcloneCall Rclone::CopyTo(const std::string& local_file, const std::string& name) const {
  RcloneCall c{Base("copyto"), ""};
  c.argv.push_back("--checksum");
  if (!s_.bandwidth_limit.empty()) c.argv.push_back("--bwlimit=" + s_.bandwidth_limit);
  // "--" keeps a local file name starting with '-' from being read as a flag.
  c.argv.insert(c.argv.end(), {"--", local_file, RemoteJoin(s_.remote, name)});
  return c;
}

RcloneCall Rclone::List() const {
  RcloneCall c{Base("lsjson"), ""};
  c.argv.insert(c.argv.end(), {"--files-only", "--no-mimetype", "--", s_.remote});
  return c;
}

RcloneCall Rclone::DeleteFile(const std::string& name) const {
  RcloneCall c{Base("deletefile"), ""};
  c.argv.insert(c.argv.end(), {"--", RemoteJoin(s_.remote, name)});
  return c;
}

RcloneCall Rclone::Cat(const std::string& name) const {
  RcloneCall c{Base("cat"), ""};
  c.argv.insert(c.argv.end(), {"--", RemoteJoin(s_.remote, name)});
  return c;
}

RcloneCall Rclone::Obscure(const std::string& program, const std::string& secret) {
  // Static and not built on Base, so it needs no OffsiteSettings; the final "-" goes with the
  // secret plus newline on standard input.
  return {{program, "--ask-password=false", "obscure", "--", "-"}, secret + "\n"};
}

std::vector<RemoteEntry> ParseListing(const std::string& json) {
  // Parsing without exceptions: broken JSON comes back discarded and, like a non-array, is
  // reported as an Exception.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    throw Exception("rclone's listing is not a JSON array");
  }
  std::vector<RemoteEntry> entries;
  for (const auto& item : doc) {
    if (!item.is_object() || !item.contains("Name") || !item["Name"].is_string()) {
      throw Exception("rclone's listing holds an entry without a name");
    }
    RemoteEntry e;
    e.name = item["Name"].get<std::string>();
    // Optional fields keep their defaults when missing or of another type: a "Size" given as the
    // string "12" leaves size 0.
    if (auto it = item.find("Size"); it != item.end() && it->is_number_integer()) {
      e.size = it->get<int64_t>();
    }
    if (auto it = item.find("ModTime"); it != item.end() && it->is_string()) {
      e.mod_time = it->get<std::string>();
    }
    if (auto it = item.find("IsDir"); it != item.end() && it->is_boolean()) {
      e.is_dir = it->get<bool>();
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string RcloneFailure(const std::string& error_output, int exit_code) {
  std::vector<std::string> errors;
  std::string plain;
  size_t start = 0;
  while (start < error_output.size()) {
    size_t end = error_output.find('\n', start);
    if (end == std::string::npos) end = error_output.size();
    std::string line = error_output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    // Only JSON objects with a string msg count here; those below level error are dropped by the
    // continue.
    if (!j.is_discarded() && j.is_object() && j.contains("msg") && j["msg"].is_string()) {
      std::string level = j.value("level", "");
      if (level == "error" || level == "critical" || level == "fatal" || level == "emergency" ||
          level == "alert") {
        std::string msg = j["msg"].get<std::string>();
        if (auto o = j.find("object"); o != j.end() && o->is_string() && !o->get<std::string>().empty()) {
          msg = o->get<std::string>() + ": " + msg;
        }
        // Identical messages in a row are kept once; object "a.7z" with msg "m" gives "a.7z: m".
        if (errors.empty() || errors.back() != msg) errors.push_back(msg);
      }
      continue;
    }
    // rclone writes its fatal start-up errors (a remote missing from the configuration, a
    // usage error) without JSON; the first such line names the cause. It is reported as it
    // stands, never interpreted.
    if (plain.empty()) plain = WithoutTimestamp(line);
  }
  std::string text;
  if (!errors.empty()) {
    // Only the last three errors are kept: with five, first is 2 and entries 2, 3 and 4 are joined
    // with "; ".
    size_t first = errors.size() > 3 ? errors.size() - 3 : 0;
    for (size_t i = first; i < errors.size(); ++i) text += (text.empty() ? "" : "; ") + errors[i];
  } else if (!plain.empty()) {
    text = plain;
  } else {
    // Exit 3 with nothing logged gives "rclone ended with status 3 (directory not found)".
    text = std::string("rclone ended with status ") + std::to_string(exit_code) + " (" +
           ExitMeaning(exit_code) + ")";
  }
  if (text.size() > 600) text = text.substr(0, 600) + "...";
  return text;
}

}  // namespace ab
