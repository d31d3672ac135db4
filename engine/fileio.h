#pragma once
// How the transports name a failed call in their log lines, and the private
// work files they hand to outside programs.

#include <string>
#include <string_view>
#include <system_error>

// The system's words for an errno value, for the detail line under a text.
inline std::string errorText(int err) { return std::system_category().message(err); }

// A private file in TMPDIR (else /tmp), made with O_EXCL and mode 0600, so no
// other user can read it or plant a link in its place; removed when the
// object goes.
class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile();
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // Makes the file with the text in it; false (errno set) when it cannot
    // be made or written.
    bool write(std::string_view text);
    // Empty until write made it.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
