// The game object: its parts and copy rules, its progress fan-out, and its
// end. The operations of the other areas live in gameobject_<area>.cpp.
#include "gameobject.h"

CGameObject::CGameObject()
    : GameCatalogue(lock),
      GameInstall(lock),
      m_installer(*this, *this, *this),
      m_download(*this, *this, *this, m_installer),
      m_runner(*this, *this, *this),
      m_updater(*this, *this, *this) {}

CGameObject::CGameObject(const CGameObject& o)
    : IGameHandler(),
      CGameCore(o),
      GameCatalogue(lock, o),
      GameInstall(lock, o),
      chosenPath{lock, o.chosenPath.get()},
      spareFlag{o.spareFlag.load()},
      m_installer(*this, *this, *this, o.m_installer),
      m_download(*this, *this, *this, m_installer, o.m_download),
      m_runner(*this, *this, *this, o.m_runner),
      m_updater(*this, *this, *this, o.m_updater) {
    if (stopRequested)
        m_download.CallOff();
}

CGameObject::~CGameObject() {
    // The screens that registered may be gone by now: no worker may reach
    // them from here on. This comes before the workers are woken, and waits
    // for a call to a listener that is under way.
    DropListeners();
    RequestStop();
    m_download.StopLibraryDownload();
    JoinWorkers();
}

bool CGameObject::StartCheckStatus(WindowHandle window) {
    notifyWindow = window;
    return StartWorker(*this, &CGameObject::CheckStatusThread);
}

void CGameObject::NotifyProgress(std::string_view tag, uint64_t done, uint64_t total) {
    if (!tag.empty())
        m_download.NotePackageSize(total);
    FanOutProgress(tag, done, total);
}

void CGameObject::OnStopRequested() { m_download.CallOff(); }
