// Message maps: each class keeps one static table of the messages it handles, chained to its base
// class's table, and a command target searches the chain once per message.
#pragma once

#include <windows.h>

#include <shellapi.h>

class CCmdTarget;

// Calls one handler on its target with the message's parameters and gives back its result.
typedef LRESULT (*AfxHandlerCall)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

struct AfxMessageEntry {
    UINT nMessage;
    UINT nCode;              // WM_COMMAND: the notification code; otherwise 0
    UINT nId;                // WM_COMMAND: the control or command id; otherwise 0
    AfxHandlerCall pfnCall;  // null ends a table
};

struct AfxMessageMap {
    const AfxMessageMap* (*pfnGetBaseMap)();  // null at the root
    const AfxMessageEntry* pEntries;
};

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;

    // The first entry for the message in this class's table, then in its bases' tables.
    const AfxMessageEntry* FindMessageEntry(UINT nMessage, UINT nCode, UINT nId) const;
    // Runs the handler of a command (WM_COMMAND code and id); false when no table takes it.
    virtual BOOL OnCmdMsg(UINT nId, UINT nCode);

protected:
    static const AfxMessageMap* GetThisMessageMap();
    virtual const AfxMessageMap* GetMessageMap() const;
};

// How each kind of entry calls its handler: one small function per handler, made at compile
// time, so the table itself needs no casts between member pointer types.
namespace afx_call {

template <class T, auto pfn>
LRESULT Void(CCmdTarget* pTarget, WPARAM, LPARAM) {
    (static_cast<T*>(pTarget)->*pfn)();
    return 0;
}

template <class T, auto pfn>
LRESULT UintLparam(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam) {
    (static_cast<T*>(pTarget)->*pfn)(static_cast<UINT>(wParam), lParam);
    return 0;
}

template <class T, auto pfn>
LRESULT DropHandle(CCmdTarget* pTarget, WPARAM wParam, LPARAM) {
    (static_cast<T*>(pTarget)->*pfn)(reinterpret_cast<HDROP>(wParam));
    return 0;
}

template <class T, auto pfn>
LRESULT Handle(CCmdTarget* pTarget, WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>((static_cast<T*>(pTarget)->*pfn)());
}

}  // namespace afx_call

// clang-format off
#define DECLARE_MESSAGE_MAP()                                                   \
protected:                                                                      \
    static const AfxMessageMap* GetThisMessageMap();                            \
    const AfxMessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                  \
    const AfxMessageMap* theClass::GetMessageMap() const {                      \
        return GetThisMessageMap();                                             \
    }                                                                           \
    const AfxMessageMap* theClass::GetThisMessageMap() {                        \
        using ThisClass [[maybe_unused]] = theClass;                            \
        using TheBaseClass = baseClass;                                         \
        static constexpr AfxMessageEntry s_aEntries[] = {

#define END_MESSAGE_MAP()                                                       \
            {0, 0, 0, nullptr}                                                  \
        };                                                                      \
        static constexpr AfxMessageMap s_map = {&TheBaseClass::GetThisMessageMap, \
                                                s_aEntries};                    \
        return &s_map;                                                          \
    }

// Window messages, each to the handler of the framework's name.
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0, &afx_call::UintLparam<ThisClass, &ThisClass::OnSysCommand>},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, &afx_call::Void<ThisClass, &ThisClass::OnPaint>},
#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0, &afx_call::Handle<ThisClass, &ThisClass::OnQueryDragIcon>},
#define ON_WM_DROPFILES() \
    {WM_DROPFILES, 0, 0, &afx_call::DropHandle<ThisClass, &ThisClass::OnDropFiles>},

// Commands: a menu or accelerator command (code 0), a button's click.
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, (id), &afx_call::Void<ThisClass, memberFxn>},
#define ON_BN_CLICKED(id, memberFxn) \
    {WM_COMMAND, BN_CLICKED, (id), &afx_call::Void<ThisClass, memberFxn>},
// clang-format on
