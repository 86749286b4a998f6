<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Common</name>
    <message>
        <source>Init failed</source>
        <translation>Init failed</translation>
    </message>
    <message>
        <source>Game not matched</source>
        <translation>Game not matched</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>Invalid parameter</source>
        <translation>Invalid parameter</translation>
    </message>
    <message>
        <source>Invalid zip file</source>
        <translation>Invalid zip file</translation>
    </message>
    <message>
        <source>Unzip file failed</source>
        <translation>Unzip file failed</translation>
    </message>
    <message>
        <source>Run setup file failed</source>
        <translation>Run setup file failed</translation>
    </message>
    <message>
        <source>Invalid setup file</source>
        <translation>Invalid setup file</translation>
    </message>
    <message>
        <source>Installation is canceled</source>
        <translation>Installation is canceled</translation>
    </message>
    <message>
        <source>Install failed</source>
        <translation>Install failed</translation>
    </message>
    <message>
        <source>Update failed</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>Launcher is running</source>
        <translation>Launcher is running</translation>
    </message>
    <message>
        <source>Client is running</source>
        <translation>Client is running</translation>
    </message>
    <message>
        <source>download version file error</source>
        <translation>download version file error</translation>
    </message>
    <message>
        <source>download list file error</source>
        <translation>download list file error</translation>
    </message>
    <message>
        <source>parse list file error</source>
        <translation>parse list file error</translation>
    </message>
    <message>
        <source>install file error</source>
        <translation>install file error</translation>
    </message>
    <message>
        <source>Run uninstall program failed</source>
        <translation>Run uninstall program failed</translation>
    </message>
    <message>
        <source>Uninstall failed</source>
        <translation>Uninstall failed</translation>
    </message>
    <message>
        <source>Uninstall program not found</source>
        <translation>Uninstall program not found</translation>
    </message>
    <message>
        <source>Already in uninstalling</source>
        <translation>Already in uninstalling</translation>
    </message>
    <message>
        <source>Set game path failed</source>
        <translation>Set game path failed</translation>
    </message>
    <message>
        <source>Invalid path</source>
        <translation>Invalid path</translation>
    </message>
    <message>
        <source>Game not found</source>
        <translation>Game not found</translation>
    </message>
    <message>
        <source>Save config failed</source>
        <translation>Save config failed</translation>
    </message>
    <message>
        <source>Run failed</source>
        <translation>Run failed</translation>
    </message>
    <message>
        <source>Client not found</source>
        <translation>Client not found</translation>
    </message>
    <message>
        <source>The format of data upload is wrong.</source>
        <translation>The format of data upload is wrong.</translation>
    </message>
    <message>
        <source>The account doesn't exist.</source>
        <translation>The account doesn't exist.</translation>
    </message>
    <message>
        <source>Password is wrong, please re-check.</source>
        <translation>Password is wrong, please re-check.</translation>
    </message>
    <message>
        <source>The game id is forbidden.</source>
        <translation>The game id is forbidden.</translation>
    </message>
    <message>
        <source>Request frequently, please wait a moment.</source>
        <translation>Request frequently, please wait a moment.</translation>
    </message>
    <message>
        <source>Failed to set server cache.</source>
        <translation>Failed to set server cache.</translation>
    </message>
    <message>
        <source>Login failed.</source>
        <translation>Login failed.</translation>
    </message>
</context>
<context>
    <name>UserInfoMenu</name>
    <message>
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>Hint</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>LoginDialog</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Remember my password</source>
        <translation>Remember me</translation>
    </message>
    <message>
        <source>Please input user name</source>
        <translation>Please input user name</translation>
    </message>
    <message>
        <source>Please input password</source>
        <translation>Please input password</translation>
    </message>
    <message>
        <source>Please input username!</source>
        <translation>Please input username!</translation>
    </message>
    <message>
        <source>Please input password!</source>
        <translation>Please input password!</translation>
    </message>
    <message>
        <source>login.check.account</source>
        <translation>Checking the account...</translation>
    </message>
    <message>
        <source>login.init.window</source>
        <translation>Logged in, opening the lobby...</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>Failed to login!</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>User Name</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Password Confirm</source>
        <translation>Password Confirm</translation>
    </message>
    <message>
        <source>Create Account</source>
        <translation>Create Account</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>Basic Settings</source>
        <translation>Basic Settings</translation>
    </message>
    <message>
        <source>Game Settings</source>
        <translation>Game Settings</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Select Directory</source>
        <translation>Select Directory</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder that can be used. Please give its full path or choose it with the Browse button.</source>
        <translation>&quot;%1&quot; is not a folder that can be used. Please give its full path or choose it with the Browse button.</translation>
    </message>
</context>
<context>
    <name>InstallPathSettingDlg</name>
    <message>
        <source>Select Directory</source>
        <translation>Select Directory</translation>
    </message>
</context>
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
</context>
</TS>
