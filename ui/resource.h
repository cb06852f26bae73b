// Resource and control ids of the window program, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_CONVERTER_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_READ 1001
#define IDC_INPUT_LIST 1002
#define IDC_INPUT_FOLDER 1003
#define IDC_OUTPUT_FOLDER 1004
#define IDC_SAVE 1005
#define IDC_OUTPUT_LIST 1006
#define IDC_PROGRESS 1007
#define IDC_START 1008
#define IDC_PERCENT 1009
#define IDC_INPUT_GROUP 1011
#define IDC_OUTPUT_GROUP 1012

// The About entry of the system menu: a command id below the system's own (0xF000 and up).
#define IDM_ABOUTBOX 0x0010
