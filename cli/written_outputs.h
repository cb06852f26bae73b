// The outputs a yvlconv batch has written so far, so that a second input never replaces one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CWrittenOutputs {
public:
    // strOutput was written by an earlier input: the same name, the file a link led to, or (on
    // POSIX) the same file under another name. Never for standard output.
    bool Contains(const std::string& strOutput) const;
    // An output finished: the name it was given and the file it ended up in (links resolved).
    void Remember(const std::string& strNamed, const std::string& strTarget);

private:
    std::vector<std::string> m_paths;
    std::vector<std::pair<uint64_t, uint64_t>> m_ids;  // device and inode
};
