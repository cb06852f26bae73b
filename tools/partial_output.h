// Where mkyvl writes a recording: a regular file is made under a temporary name in its folder,
// ".NAME.mkyvl-partial-XXXXXX", and renamed over NAME only once it is whole, so that a failed run
// leaves what was at NAME as it was. A device or a FIFO is written in place.
#pragma once

#include <string>

class PartialOutput {
public:
    PartialOutput() = default;
    ~PartialOutput();  // abandons what is not committed
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;

    // Makes the temporary file (empty) or settles on writing in place. False with errno set.
    bool Begin(const std::string& path);
    // The path to open and write: the temporary file, or the output itself when in place.
    const std::string& WritePath() const { return m_strWrite; }
    // After a run that succeeded and closed its file: the temporary file takes the output's
    // name. False with errno set; the temporary file is then gone.
    bool Commit();
    // After a run that failed: the temporary file is removed, nothing else.
    void Abandon();

private:
    std::string m_strTarget;
    std::string m_strWrite;
    bool m_bTemporary = false;
    int m_nMode = 0;  // permission bits the finished file gets
};
