// Stub: replaced by the port list.
#include "serial/PortList.h"

#include "serial/ComPort.h"

void FillPortList(CWnd* dlg) {
  CloseComPort();
  dlg->ComboSetCurSel(1001, -1);
  dlg->EnableDlgItem(1001, TRUE);
}
