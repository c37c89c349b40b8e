<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AppBar</name>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
</context>
<context>
    <name>AppCard</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>取消下载</source>
        <translation>Cancel download</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>在文件夹中显示</source>
        <translation>Show in folder</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
</context>
<context>
    <name>AppDetail</name>
    <message>
        <source>CI 构建</source>
        <translation>CI build</translation>
    </message>
    <message>
        <source>在浏览器中打开 CI 构建</source>
        <translation>Open the CI build in the browser</translation>
    </message>
    <message>
        <source>分享</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>安装到手机</source>
        <translation>Install on phone</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>取消下载</source>
        <translation>Cancel download</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>在文件夹中显示</source>
        <translation>Show in folder</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>取消安装</source>
        <translation>Cancel install</translation>
    </message>
    <message>
        <source>版本说明</source>
        <translation>Release notes</translation>
    </message>
    <message>
        <source>二维码</source>
        <translation>QR code</translation>
    </message>
    <message>
        <source>识别图中的二维码，下载测试包</source>
        <translation>Scan the QR code to download the test package</translation>
    </message>
</context>
<context>
    <name>BackButton</name>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>EmptyCard</name>
    <message>
        <source>暂时还没有内容哦</source>
        <translation>Nothing here yet</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>Dismiss</source>
        <translation>Dismiss</translation>
    </message>
</context>
<context>
    <name>HomeList</name>
    <message>
        <source>分支 </source>
        <translation>Branch </translation>
    </message>
    <message>
        <source>已关注</source>
        <translation>Following</translation>
    </message>
    <message>
        <source>关注</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>复制最新链接</source>
        <translation>Copy latest link</translation>
    </message>
    <message>
        <source>无法连接到应用目录</source>
        <translation>Cannot reach the catalogue</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
</context>
<context>
    <name>Keyboard</name>
    <message>
        <source>move the focus between the header, the list and the detail pane</source>
        <translation>move the focus between the header, the list and the detail pane</translation>
    </message>
</context>
<context>
    <name>SearchPage</name>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
</context>
<context>
    <name>appBar</name>
    <message>
        <source>%1%2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>最新：每种环境下的最近一次构建的包，用于快速找到最新的构建。</source>
        <translation>Latest: the most recent build of every environment, to find the newest build quickly.</translation>
    </message>
    <message>
        <source>RC：在集成测试阶段，进行问题修复及验证的包。</source>
        <translation>RC: builds of the integration test phase, for fixing and verifying issues.</translation>
    </message>
    <message>
        <source>Feature：在功能开发阶段，用于某一个功能验证的包。</source>
        <translation>Feature: builds of the development phase, for verifying one feature.</translation>
    </message>
    <message>
        <source>Test：在回归测试阶段，进行全量回归的包，基于 RC 通过打 tag 指定轮次。</source>
        <translation>Test: builds of the regression test phase, for a full regression run; a tag on an RC build names the round.</translation>
    </message>
    <message>
        <source>Public：在公测阶段，用于对外向用户发送的公测包。</source>
        <translation>Public: builds of the public beta, sent out to users.</translation>
    </message>
    <message>
        <source>Dev：iOS 特有的包，采用 Adhoc 证书打包，常用于推送。</source>
        <translation>Dev: iOS-only builds signed with an ad hoc certificate, often used for push notifications.</translation>
    </message>
</context>
<context>
    <name>appCard</name>
    <message>
        <source>版本：</source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>时间：</source>
        <translation>Time: </translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>其他版本</source>
        <translation>Other versions</translation>
    </message>
    <message>
        <source>新</source>
        <translation>New</translation>
    </message>
</context>
<context>
    <name>appDetail</name>
    <message>
        <source>时间: </source>
        <translation>Time: </translation>
    </message>
    <message>
        <source>构建号</source>
        <translation>Build number</translation>
    </message>
    <message>
        <source>分支</source>
        <translation>Branch</translation>
    </message>
    <message>
        <source>提交</source>
        <translation>Commit</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>上传时间</source>
        <translation>Uploaded</translation>
    </message>
    <message>
        <source>最低系统</source>
        <translation>Minimum OS</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>版本: </source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>（版本说明过长，其余部分未显示）</source>
        <translation>(The release notes are too long; the rest is not shown.)</translation>
    </message>
    <message>
        <source>%1%2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Download again</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
</context>
<context>
    <name>catalogueClient</name>
    <message>
        <source>服务器返回错误（HTTP %1）</source>
        <translation>The server answered with an error (HTTP %1)</translation>
    </message>
    <message>
        <source>服务器没有响应</source>
        <translation>The server does not answer</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>连接中断</source>
        <translation>The connection broke off</translation>
    </message>
    <message>
        <source>重定向被拒绝</source>
        <translation>Redirect refused</translation>
    </message>
    <message>
        <source>服务器地址无效</source>
        <translation>Invalid server address</translation>
    </message>
    <message>
        <source>服务器返回的目录无法识别</source>
        <translation>The catalogue could not be read</translation>
    </message>
    <message>
        <source>加载失败</source>
        <translation>Loading failed</translation>
    </message>
</context>
<context>
    <name>clipboardShare</name>
    <message>
        <source>链接已复制</source>
        <translation>Link copied</translation>
    </message>
</context>
<context>
    <name>desktopDeviceService</name>
    <message>
        <source>这台电脑上没有 %1。</source>
        <translation>%1 is not installed on this computer.</translation>
    </message>
    <message>
        <source>手机的编号无法识别。</source>
        <translation>The phone&apos;s ID was not recognised.</translation>
    </message>
    <message>
        <source>%1 无法启动。</source>
        <translation>%1 could not be started.</translation>
    </message>
    <message>
        <source>安装超过 %1 秒没有结束，已停止。请重新插拔手机后再试。</source>
        <translation>The install did not finish within %1 seconds and was stopped. Reconnect the phone and try again.</translation>
    </message>
</context>
<context>
    <name>deviceService</name>
    <message>
        <source>这台电脑上没有安装到手机所需的工具。</source>
        <translation>This computer lacks the tools to install on a phone.</translation>
    </message>
</context>
<context>
    <name>deviceTools</name>
    <message>
        <source>安装失败。</source>
        <translation>The install failed.</translation>
    </message>
    <message>
        <source>手机还没有允许这台电脑调试：请在手机上接受“允许 USB 调试”的提示。</source>
        <translation>The phone does not allow this computer to debug it yet: accept the &quot;Allow USB debugging&quot; prompt on the phone.</translation>
    </message>
    <message>
        <source>手机处于离线状态：请重新插拔数据线后再试。</source>
        <translation>The phone is offline: reconnect the cable and try again.</translation>
    </message>
    <message>
        <source>找不到这台手机：它可能已断开连接。</source>
        <translation>The phone cannot be found: it may have been disconnected.</translation>
    </message>
    <message>
        <source>手机还没有信任这台电脑：请解锁手机并点“信任”。</source>
        <translation>The phone does not trust this computer yet: unlock the phone and tap &quot;Trust&quot;.</translation>
    </message>
    <message>
        <source>iOS 设备 %1</source>
        <translation>iOS device %1</translation>
    </message>
    <message>
        <source>手机上已有更新的版本，不能降级安装：请先在手机上卸载它。</source>
        <translation>The phone has a newer version; it cannot be downgraded: uninstall it on the phone first.</translation>
    </message>
    <message>
        <source>手机上已装的同一应用签名不同，无法覆盖安装：请先在手机上卸载它。</source>
        <translation>The app installed on the phone has a different signature and cannot be replaced: uninstall it on the phone first.</translation>
    </message>
    <message>
        <source>手机存储空间不足：请清理后再试。</source>
        <translation>The phone is out of storage: free some space and try again.</translation>
    </message>
    <message>
        <source>这个安装包不支持这台手机的处理器架构。</source>
        <translation>This package does not support the phone&apos;s processor architecture.</translation>
    </message>
    <message>
        <source>手机的 Android 版本太低，装不了这个版本。</source>
        <translation>The phone&apos;s Android version is too old for this build.</translation>
    </message>
    <message>
        <source>手机拒绝了安装：请在手机上允许通过 USB 安装应用后再试。</source>
        <translation>The phone refused the install: allow installing apps over USB on the phone and try again.</translation>
    </message>
    <message>
        <source>安装在手机上被取消了。</source>
        <translation>The install was cancelled on the phone.</translation>
    </message>
    <message>
        <source>这是仅供测试的安装包，手机拒绝了普通安装。</source>
        <translation>This is a test-only package; the phone refused a normal install.</translation>
    </message>
    <message>
        <source>手机无法解析这个安装包：它可能已损坏或签名有问题。</source>
        <translation>The phone cannot parse this package: it may be damaged or badly signed.</translation>
    </message>
    <message>
        <source>签名或描述文件不允许装到这台手机上：设备可能还没有登记。</source>
        <translation>The signature or provisioning profile does not allow this phone: the device may not be registered yet.</translation>
    </message>
    <message>
        <source>手机的 iOS 版本太低，装不了这个版本。</source>
        <translation>The phone&apos;s iOS version is too old for this build.</translation>
    </message>
</context>
<context>
    <name>downloadNotifier</name>
    <message>
        <source>下载完成</source>
        <translation>Download complete</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>下载已取消</source>
        <translation>Download cancelled</translation>
    </message>
    <message>
        <source>下载中 %1%</source>
        <translation>Downloading %1%</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>等待下载</source>
        <translation>Waiting to download</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>在文件夹中显示</source>
        <translation>Show in folder</translation>
    </message>
</context>
<context>
    <name>downloadStore</name>
    <message>
        <source>下载失败</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>无法开始下载</source>
        <translation>Could not start the download</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>下载中 %1%</source>
        <translation>Downloading %1%</translation>
    </message>
    <message>
        <source>下载完成</source>
        <translation>Download complete</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Canceled</translation>
    </message>
    <message>
        <source>还剩 %1 秒</source>
        <translation>%1 s left</translation>
    </message>
    <message>
        <source>还剩 %1 分钟</source>
        <translation>%1 min left</translation>
    </message>
    <message>
        <source>还剩 %1 小时 %2 分钟</source>
        <translation>%1 h %2 min left</translation>
    </message>
    <message>
        <source>没有可打开此文件的应用</source>
        <translation>No application opens this file</translation>
    </message>
</context>
<context>
    <name>following</name>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>新构建</source>
        <translation>New build</translation>
    </message>
    <message>
        <source>%1 有 %2 个新构建</source>
        <translation>%1 has %2 new builds</translation>
    </message>
</context>
<context>
    <name>homeList</name>
    <message>
        <source>列表已达 %1 个构建的上限，不再加载更多</source>
        <translation>The list holds its limit of %1 builds; no more are loaded</translation>
    </message>
    <message>
        <source>无法刷新应用目录：</source>
        <translation>Could not refresh the catalogue: </translation>
    </message>
    <message>
        <source>无法加载更多版本：</source>
        <translation>Could not load more versions: </translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>关注 %1</source>
        <translation>Follow %1</translation>
    </message>
</context>
<context>
    <name>httpDownloadManager</name>
    <message>
        <source>服务器返回的不是安装包</source>
        <translation>The server did not send a package</translation>
    </message>
    <message>
        <source>下载不完整：连接中断</source>
        <translation>Download incomplete: the connection broke</translation>
    </message>
    <message>
        <source>下载超时：服务器没有响应</source>
        <translation>Download timed out: the server did not answer</translation>
    </message>
    <message>
        <source>服务器返回错误（HTTP %1）</source>
        <translation>The server returned an error (HTTP %1)</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>无法写入下载文件夹</source>
        <translation>Cannot write to the download folder</translation>
    </message>
    <message>
        <source>服务器返回了不支持的编码</source>
        <translation>The server used an unsupported encoding</translation>
    </message>
    <message>
        <source>重定向被拒绝</source>
        <translation>Redirect refused</translation>
    </message>
    <message>
        <source>校验失败</source>
        <translation>Checksum mismatch</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download failed</translation>
    </message>
</context>
<context>
    <name>index</name>
    <message>
        <source>Tarn应用广场</source>
        <translation>Tarn App Square</translation>
    </message>
</context>
<context>
    <name>installState</name>
    <message>
        <source>没有发现 Android 手机：请在手机的开发者选项中打开“USB 调试”，再用数据线连接这台电脑。连接好后会自动开始安装。</source>
        <translation>No Android phone found: turn on &quot;USB debugging&quot; in the phone&apos;s developer options, then connect it to this computer with a cable. The install starts by itself once it is connected.</translation>
    </message>
    <message>
        <source>没有发现 iPhone：请用数据线连接这台电脑，解锁手机并点“信任此电脑”。连接好后会自动开始安装。</source>
        <translation>No iPhone found: connect it to this computer with a cable, unlock it and tap &quot;Trust This Computer&quot;. The install starts by itself once it is connected.</translation>
    </message>
    <message>
        <source>看不出这个构建的安装包是哪种手机的（不是 .apk 也不是 .ipa），无法安装到手机。</source>
        <translation>This build&apos;s package is for no known phone (neither .apk nor .ipa); it cannot be installed on a phone.</translation>
    </message>
    <message>
        <source>这是 Android 安装包，这台电脑上没有 adb，无法安装到手机。</source>
        <translation>This is an Android package and this computer has no adb: it cannot be installed on a phone.</translation>
    </message>
    <message>
        <source>这是 iOS 安装包，这台电脑上没有 idevice_id 和 ideviceinstaller，无法安装到手机。</source>
        <translation>This is an iOS package and this computer has no idevice_id and ideviceinstaller: it cannot be installed on a phone.</translation>
    </message>
    <message>
        <source>正在查找手机…</source>
        <translation>Looking for phones…</translation>
    </message>
    <message>
        <source>连接了多台手机，请选择要安装到哪一台：</source>
        <translation>Several phones are connected; choose the one to install on:</translation>
    </message>
    <message>
        <source>手机 %1 还没有允许这台电脑调试：请在手机上接受“允许 USB 调试”的提示。</source>
        <translation>Phone %1 does not allow this computer to debug it yet: accept the &quot;Allow USB debugging&quot; prompt on the phone.</translation>
    </message>
    <message>
        <source>手机 %1 处于离线状态：请重新插拔数据线。</source>
        <translation>Phone %1 is offline: reconnect the cable.</translation>
    </message>
    <message>
        <source>已连接的手机装不了这个构建：它是 Android 安装包，请连接 Android 手机。</source>
        <translation>The connected phone cannot install this build: it is an Android package; connect an Android phone.</translation>
    </message>
    <message>
        <source>已连接的手机装不了这个构建：它是 iOS 安装包，请连接 iPhone。</source>
        <translation>The connected phone cannot install this build: it is an iOS package; connect an iPhone.</translation>
    </message>
</context>
<context>
    <name>packageCheck</name>
    <message>
        <source>下载的文件不是安装包（不是 ZIP 压缩包），可能是服务器返回的网页或不完整的文件。</source>
        <translation>The downloaded file is not a package (not a ZIP archive); it may be a web page from the server or an incomplete file.</translation>
    </message>
    <message>
        <source>无法读取下载的文件。</source>
        <translation>The downloaded file cannot be read.</translation>
    </message>
    <message>
        <source>安装包的目录大得不合常理，已拒绝安装。</source>
        <translation>The package&apos;s directory is implausibly large; the install was refused.</translation>
    </message>
    <message>
        <source>下载的文件是 iOS 安装包，不是 Android 安装包。</source>
        <translation>The downloaded file is an iOS package, not an Android one.</translation>
    </message>
    <message>
        <source>下载的文件不是 Android 安装包：里面没有 AndroidManifest.xml。</source>
        <translation>The downloaded file is not an Android package: it holds no AndroidManifest.xml.</translation>
    </message>
    <message>
        <source>下载的文件是 Android 安装包，不是 iOS 安装包。</source>
        <translation>The downloaded file is an Android package, not an iOS one.</translation>
    </message>
    <message>
        <source>下载的文件不是 iOS 安装包：里面没有 Payload/ 文件夹。</source>
        <translation>The downloaded file is not an iOS package: it holds no Payload/ folder.</translation>
    </message>
    <message>
        <source>不知道这是哪种安装包。</source>
        <translation>Unknown kind of package.</translation>
    </message>
</context>
<context>
    <name>phoneInstall</name>
    <message>
        <source>下载中 %1%</source>
        <translation>Downloading %1%</translation>
    </message>
    <message>
        <source>安装中</source>
        <translation>Installing</translation>
    </message>
    <message>
        <source>已安装到 </source>
        <translation>Installed on </translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>找不到下载目录。</source>
        <translation>The download folder cannot be found.</translation>
    </message>
    <message>
        <source>下载管理器没有接受这个下载。</source>
        <translation>The download manager did not accept this download.</translation>
    </message>
    <message>
        <source>下载完成了，却找不到下载的文件。</source>
        <translation>The download finished, but the downloaded file cannot be found.</translation>
    </message>
    <message>
        <source>下载失败。</source>
        <translation>The download failed.</translation>
    </message>
    <message>
        <source>。</source>
        <translation>.</translation>
    </message>
    <message>
        <source>下载已取消。</source>
        <translation>The download was cancelled.</translation>
    </message>
    <message>
        <source>校验失败。</source>
        <translation>The checksum does not match.</translation>
    </message>
    <message>
        <source>这台电脑上没有安装到手机所需的工具。</source>
        <translation>This computer lacks the tools to install on a phone.</translation>
    </message>
    <message>
        <source>安装到 %1 失败</source>
        <translation>Installing on %1 failed</translation>
    </message>
</context>
<context>
    <name>var</name>
    <message>
        <source>最新</source>
        <translation>Latest</translation>
    </message>
    <message>
        <source>Tarn股票</source>
        <translation>Tarn Stocks</translation>
    </message>
    <message>
        <source>Mirel基金</source>
        <translation>Mirel Funds</translation>
    </message>
    <message>
        <source>Pellow证券</source>
        <translation>Pellow Securities</translation>
    </message>
</context>
</TS>
