/*
 * Keeps, for qv::Exception, a list of messages and a list of throw and rethrow locations, and
 * turns them into the report text. The constructor and addLocation each push one text and one
 * location together, so both lists stay the same length. what() gives the first, original message.
 */
#include "platform/except/qvexception.h"

namespace qv {

static Exception::Location toLocation(const SourceLocation& w) {
    return {w.file, w.function, w.line};
}

Exception::Exception(std::string text, SourceLocation where) {
    texts_.push_back(std::move(text));
    locations_.push_back(toLocation(where));
}

void Exception::addLocation(std::string text, SourceLocation where) {
    texts_.push_back(std::move(text));
    locations_.push_back(toLocation(where));
}

const char* Exception::what() const noexcept {
    return texts_.empty() ? "" : texts_.front().c_str();
}

// A location with an empty file name gets no header block, so its message follows the previous
// message directly.
std::string Exception::report() const {
    std::string out;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (i < locations_.size() && !locations_[i].file.empty()) {
            const auto& l = locations_[i];
            out += "---\nFile: " + l.file + "\nFunction: " + l.function +
                   "\nLine: " + std::to_string(l.line) + "\n";
        }
        out += texts_[i] + "\n";
    }
    return out;
}

}  // namespace qv
