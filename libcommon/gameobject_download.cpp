// Setup download of a game and its binding to the download library.
//
// Placeholder until the download exists: nothing is downloaded.
#include "gameobject.h"

bool CGameObject::StartDownload(std::wstring installPath, std::wstring downloadFolder) {
    (void)installPath;
    (void)downloadFolder;
    return false;
}

bool CGameObject::DownloadFinished(std::string localPath, bool success, int errorCode, std::string url) {
    (void)localPath;
    (void)success;
    (void)errorCode;
    (void)url;
    return false;
}

void CGameObject::StopLibraryDownload() {}
