// The root of every message map and the search along a chain of maps.
#include "ui/afx/message_map.h"

// Searches the tables from the object's own class towards the root, so a derived entry hides a
// base one with the same key. This root table holds only its terminator, and its null base link
// ends the walk.
const AfxMessageMap* CCmdTarget::GetThisMessageMap() {
    static constexpr AfxMessageEntry s_aEntries[] = {{0, 0, 0, nullptr}};
    static constexpr AfxMessageMap s_map = {nullptr, s_aEntries};
    return &s_map;
}

const AfxMessageMap* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AfxMessageEntry* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nId) const {
    for (const AfxMessageMap* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap != nullptr ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AfxMessageEntry* pEntry = pMap->pEntries; pEntry->pfnCall != nullptr; ++pEntry) {
            if (pEntry->nMessage == nMessage && pEntry->nCode == nCode && pEntry->nId == nId) {
                return pEntry;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nId, UINT nCode) {
    const AfxMessageEntry* pEntry = FindMessageEntry(WM_COMMAND, nCode, nId);
    if (pEntry == nullptr) {
        return FALSE;
    }
    // The handler's result is dropped; TRUE means only that an entry was found and called.
    pEntry->pfnCall(this, 0, 0);
    return TRUE;
}
