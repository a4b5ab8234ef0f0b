#include "MainWnd.h"

#include "common/logger.h"

void CMainWnd::StartPreview() { Logger::GetInstance()->Write("CMainWnd::StartPreview, m_cameraName : %s", "无"); }

void CMainWnd::StopPreview() { Logger::GetInstance()->Write("CMainWnd::StopPreview"); }

void CMainWnd::ApplyDpi(int dpi) { m_pm.SetDPI(dpi); }
