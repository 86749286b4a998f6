/*
 * Gathers references into the application-wide object, so CustomMainPage() sees a later settings
 * change without the bundle being built again.
 */
#include "mainwindowservices.h"

#include "services/global.h"

MainWindowServices MainWindowServices::Lobby() {
    CGlobal* global = CGlobal::instance();
    return {global->m_settings, global->m_account, GameBridge(), global->m_guid};
}

bool MainWindowServices::CustomMainPage() const {
    const SourceSetting& source = settings.m_source;
    return source.SourceType == L"KivoLogin" && !source.CustomMainUrl.empty();
}
