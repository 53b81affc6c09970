// Trace texts in Chinese, stored in the GBK code page (936) as the driver has always traced them.
#pragma once

// "无法打开QUORVEX 声卡设备\n": the device cannot be opened.
#define TRACE_TEXT_CANNOT_OPEN_DEVICE \
  "\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa"  \
  "QUORVEX \xc9\xf9\xbf\xa8\xc9\xe8\xb1\xb8\n"

// "句柄无效！！！！": the device handle is not valid (some callers add a line feed).
#define TRACE_TEXT_INVALID_HANDLE "\xbe\xe4\xb1\xfa\xce\xde\xd0\xa7\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1"
