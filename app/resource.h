#pragma once

// Resource and control identifiers of the program, shared by the Qt window and
// the Windows resources.
#define IDD_TEMPOVAR_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_BANNER 129
#define IDC_EDIT_SYSTEM_TIME 1002
#define IDC_EDIT_WORLD_TIME 1003
#define IDC_EDIT_DIFFERENCE 1005
#define IDC_LINK_SITE 1006

#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#endif
