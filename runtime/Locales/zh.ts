<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Common</name>
    <message>
        <source>Init failed</source>
        <translation>初始化失败</translation>
    </message>
    <message>
        <source>Game not matched</source>
        <translation>游戏不匹配</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Invalid parameter</source>
        <translation>参数无效</translation>
    </message>
    <message>
        <source>Invalid zip file</source>
        <translation>无效的压缩文件</translation>
    </message>
    <message>
        <source>Unzip file failed</source>
        <translation>解压文件失败</translation>
    </message>
    <message>
        <source>Run setup file failed</source>
        <translation>运行安装程序失败</translation>
    </message>
    <message>
        <source>Invalid setup file</source>
        <translation>无效的安装文件</translation>
    </message>
    <message>
        <source>Installation is canceled</source>
        <translation>安装已取消</translation>
    </message>
    <message>
        <source>Install failed</source>
        <translation>安装失败</translation>
    </message>
    <message>
        <source>Update failed</source>
        <translation>更新失败</translation>
    </message>
    <message>
        <source>Launcher is running</source>
        <translation>启动器正在运行</translation>
    </message>
    <message>
        <source>Client is running</source>
        <translation>客户端正在运行</translation>
    </message>
    <message>
        <source>download version file error</source>
        <translation>下载版本文件出错</translation>
    </message>
    <message>
        <source>download list file error</source>
        <translation>下载列表文件出错</translation>
    </message>
    <message>
        <source>parse list file error</source>
        <translation>解析列表文件出错</translation>
    </message>
    <message>
        <source>install file error</source>
        <translation>安装文件出错</translation>
    </message>
    <message>
        <source>Run uninstall program failed</source>
        <translation>运行卸载程序失败</translation>
    </message>
    <message>
        <source>Uninstall failed</source>
        <translation>卸载失败</translation>
    </message>
    <message>
        <source>Uninstall program not found</source>
        <translation>未找到卸载程序</translation>
    </message>
    <message>
        <source>Already in uninstalling</source>
        <translation>正在卸载中</translation>
    </message>
    <message>
        <source>Set game path failed</source>
        <translation>设置游戏路径失败</translation>
    </message>
    <message>
        <source>Invalid path</source>
        <translation>无效路径</translation>
    </message>
    <message>
        <source>Game not found</source>
        <translation>未找到游戏</translation>
    </message>
    <message>
        <source>Save config failed</source>
        <translation>保存配置失败</translation>
    </message>
    <message>
        <source>Run failed</source>
        <translation>运行失败</translation>
    </message>
    <message>
        <source>Client not found</source>
        <translation>未找到客户端</translation>
    </message>
    <message>
        <source>The format of data upload is wrong.</source>
        <translation>上传数据格式错误。</translation>
    </message>
    <message>
        <source>The account doesn't exist.</source>
        <translation>账号不存在。</translation>
    </message>
    <message>
        <source>Password is wrong, please re-check.</source>
        <translation>密码错误，请重新检查。</translation>
    </message>
    <message>
        <source>The game id is forbidden.</source>
        <translation>该游戏已被禁止。</translation>
    </message>
    <message>
        <source>Request frequently, please wait a moment.</source>
        <translation>请求过于频繁，请稍后再试。</translation>
    </message>
    <message>
        <source>Failed to set server cache.</source>
        <translation>设置服务器缓存失败。</translation>
    </message>
    <message>
        <source>Login failed.</source>
        <translation>登录失败。</translation>
    </message>
</context>
<context>
    <name>UserInfoMenu</name>
    <message>
        <source>Logout</source>
        <translation>注销</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>LoginDialog</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Remember my password</source>
        <translation>记住密码</translation>
    </message>
    <message>
        <source>Please input user name</source>
        <translation>请输入账号</translation>
    </message>
    <message>
        <source>Please input password</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>Please input username!</source>
        <translation>请输入账号！</translation>
    </message>
    <message>
        <source>Please input password!</source>
        <translation>请输入密码！</translation>
    </message>
    <message>
        <source>login.check.account</source>
        <translation>正在验证账号，请稍候…</translation>
    </message>
    <message>
        <source>login.init.window</source>
        <translation>登录成功，正在进入大厅…</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>登录失败！</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>电子邮箱</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Password Confirm</source>
        <translation>确认密码</translation>
    </message>
    <message>
        <source>Create Account</source>
        <translation>创建账号</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>Basic Settings</source>
        <translation>基本设置</translation>
    </message>
    <message>
        <source>Game Settings</source>
        <translation>游戏设置</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>Select Directory</source>
        <translation>选择目录</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder that can be used. Please give its full path or choose it with the Browse button.</source>
        <translation>“%1”不是可用的文件夹，请填写完整路径或点击“浏览”选择。</translation>
    </message>
</context>
<context>
    <name>InstallPathSettingDlg</name>
    <message>
        <source>Select Directory</source>
        <translation>选择目录</translation>
    </message>
</context>
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
</context>
</TS>
