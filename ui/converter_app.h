// The application object: runs the main dialog once and ends the program with it.
#pragma once

#include "ui/afx/app.h"

class CConverterApp : public CWinApp {
public:
    CConverterApp();
    ~CConverterApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
