/*
 * Holds the app's user-facing texts in two tables, one Chinese and one English, and picks one for
 * a locale string. Each table is a function-local static `AppStrings` filled with designated
 * initializers, so it is built on the first call and the returned reference stays valid for the
 * rest of the program. Texts that differ by platform choose their wording through `kWindows` at
 * compile time, in both tables alike. `of` maps a locale such as "zh_CN" to a table, and `fill`
 * substitutes named `{name}` placeholders in a chosen text with caller-supplied values.
 */
#include "state/app_strings.h"

#include <QHash>
#include <QRegularExpression>

namespace {
// Some texts name what only Windows has (Task Scheduler, the Win key, Windows Firewall, an
// administrator, antivirus killing the core): elsewhere they say what is true there.
#ifdef Q_OS_WIN
constexpr bool kWindows = true;
#else
// Builds without `Q_OS_WIN` take the second branch of every `kWindows ? … : …` below. Being
// `constexpr`, the flag settles each choice when the tables are compiled, not at run time. Both
// branches are still compiled on every platform, so each must stay a valid `QStringLiteral`.
constexpr bool kWindows = false;
#endif
} // namespace

// Returns the Chinese table. The settings code treats the locale value "zh" as Chinese and
// everything else as English, and `of` does the same for the language subtag "zh". A new field
// must therefore get a value here as well as in `en`.
const AppStrings& AppStrings::zh() {
    // The language constructs a function-local static exactly once, on first use, even when
    // threads race to call `zh`. With designated initializers the fields must appear in the order
    // `AppStrings` declares them, or the code does not compile. A field left out is not an error:
    // it takes its default member initializer, or an empty `QString`, and that language then shows
    // nothing for it. `invalidMixedPort` carries `{port}`, which
    // `AppController::invalidMixedPortText` replaces with `defaultControllerPort` through
    // `QString::replace`, not through `fill`.
    static const AppStrings table{
        .appName = QStringLiteral("Karvi"),
        .otherLanguage = QStringLiteral("English"),
        .slogan = QStringLiteral("一键连接，畅享网络"),
        .invalidMixedPort = QStringLiteral("端口无效：请填 1024–65535 之间的数字（{port} 由本应用自用）"),
        .appliesOnNextConnect = QStringLiteral("将在下次连接时生效"),
        .reconnectNow = QStringLiteral("立即重连"),
        .saved = QStringLiteral("已保存"),
        .landingPositionFirst = QStringLiteral("最前面"),
        .landingPositionAfter = QStringLiteral("排在 {node} 后面"),
        .enterCode = QStringLiteral("请输入验证码"),
        .enterAllSixDigits = QStringLiteral("请输入完整的 6 位验证码"),
        .twoFactorSetupFirst = QStringLiteral("该账号需要先在网页上完成两步验证设置"),
        .signInFirst = QStringLiteral("请先登录"),
        .coreNotFound = QStringLiteral("未找到内核文件 mihomo，请将其放入程序目录后重试"),
        .tunNeedsAdmin = kWindows
                             ? QStringLiteral("开启虚拟网卡需要以管理员身份运行本程序")
                             : QStringLiteral("开启虚拟网卡需要 root 权限，或给内核授予 CAP_NET_ADMIN 能力"),
        .portUnavailable = QStringLiteral(
            "本地代理端口 {port} "
            "现在用不了：被其它程序占用，或者落在了系统保留的端口段里。请在「我的」里换一个端口后再连接。"),
        .tunNotUp =
            kWindows
                ? QStringLiteral("TUN 虚拟网卡没有建好，已断开。常见原因：安全软件拦截了虚拟网卡驱动；"
                                 "别的代理软件也开着 TUN / 虚拟网卡；上次的虚拟网卡没清理干净（可在"
                                 "「设备管理器 → 网络适配器」里卸载 Meta Tunnel 后重试）。可以先关闭 "
                                 "TUN 改用系统代理，或到「我的 → 复制诊断信息」发给客服。")
                : QStringLiteral("TUN 虚拟网卡没有建好，已断开。常见原因：内核没有 root 权限或 "
                                 "CAP_NET_ADMIN 能力；系统没有 /dev/net/tun；别的代理软件也开着 "
                                 "TUN。可以先关闭 TUN 改用系统代理，或到「我的 → 复制诊断信息」发给客服。"),
        .connectWithoutTun = QStringLiteral("改用系统代理连接"),
        .coreExitedUnexpectedly =
            kWindows ? QStringLiteral(
                           "内核意外退出，已断开。多为杀毒软件结束了 mihomo，请把本程序加入信任后重新连接")
                     : QStringLiteral("内核意外退出，已断开。可以重新连接"),
        .availableAfterConnecting = QStringLiteral("未连接，连接后可用"),
        .invalidRulePayload = QStringLiteral("规则内容格式不对：不能含空格和逗号；IP-CIDR 要填网段"),
        .coreNotFoundAt = QStringLiteral("未找到内核文件：KARVI_CORE_PATH 指定的 {path} "
                                         "不存在，程序目录里也没有 mihomo。请改正该路径，或把 "
                                         "mihomo 放入程序目录后重试"),
        .coreExitCode = QStringLiteral("退出码 {code}"),
        .coreExitSignal = QStringLiteral("被信号 {signal}（{name}）结束"),
        .invalidDomainPayload = QStringLiteral("域名格式不对：不能含空格和逗号，例如 example.com"),
        .invalidPlainPayload = QStringLiteral("规则内容格式不对：不能含空格和逗号"),
        .duplicateCustomRule = QStringLiteral("已有一条相同的规则"),
        .statsDirect = QStringLiteral("直连"),
        .statsBlocked = QStringLiteral("拦截"),
        // Connection state
        .stateDisconnected = QStringLiteral("未连接"),
        .stateConnecting = QStringLiteral("连接中…"),
        .stateConnected = QStringLiteral("已连接"),
        .stateStopping = QStringLiteral("断开中…"),
        .updateCheckFailed = QStringLiteral("检查更新失败，请稍后再试"),
        .upToDate = QStringLiteral("已是最新版本"),
        .updateTitle = QStringLiteral("发现新版本"),
        .updateOffer = QStringLiteral("发现新版本 v{version}（当前版本 v{current}）"),
        .updateRequired = QStringLiteral("这是必须更新的版本，请升级后继续使用。"),
        .updateDownloading = QStringLiteral("正在下载更新…"),
        .updateVerifying = QStringLiteral("正在校验安装包…"),
        .updateInstalling = QStringLiteral("正在安装，程序会自动重新启动"),
        .updateFailed = QStringLiteral("升级失败"),
        .updateLater = QStringLiteral("以后再说"),
        .updateNow = QStringLiteral("立即升级"),
        .updateCancel = QStringLiteral("取消"),
        .updateInBrowser = QStringLiteral("用浏览器下载"),
        .updateRetry = QStringLiteral("重试"),
        .updateVerificationFailed = QStringLiteral("安装包校验不通过，已放弃安装"),
        .updateBrowserFailed = QStringLiteral("无法打开浏览器。可以复制下载地址，粘贴到浏览器里下载："),
        .updateCopyAddress = QStringLiteral("复制地址"),
        .updateAddressCopied = QStringLiteral("已复制下载地址"),
        .updateInstallerIsForWindows = QStringLiteral(
            "此更新以 Windows 安装包发布，无法在本系统上安装。请按你安装 Karvi 时的方式更新。"),
        .updateGetWindowsInstaller = QStringLiteral("下载 Windows 安装包"),
        // Tray menu and the tray's and hotkey's messages
        .trayShowWindow = QStringLiteral("显示主界面"),
        .traySystemProxy = QStringLiteral("系统代理"),
        .trayTunMode = QStringLiteral("TUN 模式代理"),
        .trayProxyMode = QStringLiteral("代理模式"),
        .trayNodes = QStringLiteral("节点"),
        .trayMoreNodes = QStringLiteral("更多…"),
        .trayModeRule = QStringLiteral("规则"),
        .trayModeGlobal = QStringLiteral("全局"),
        .trayModeDirect = QStringLiteral("直连"),
        .trayQuit = QStringLiteral("退出"),
        .connectFailed = QStringLiteral("连接失败"),
        // Sign-in screen
        .loginEmail = QStringLiteral("邮箱"),
        .loginPassword = QStringLiteral("密码"),
        .loginShowPassword = QStringLiteral("按住显示密码"),
        .loginEmailRequired = QStringLiteral("请输入邮箱"),
        .loginPasswordRequired = QStringLiteral("请输入密码"),
        .loginSignIn = QStringLiteral("登录"),
        .loginSigningIn = QStringLiteral("正在登录…"),
        .loginFailed = QStringLiteral("登录失败"),
        .loginVerifyDevice = QStringLiteral("验证这台设备"),
        .loginTwoStep = QStringLiteral("两步验证"),
        .loginEmailCodeHint = QStringLiteral("为确认是你本人在这台设备上登录，验证码已发送到 {email}"),
        .loginYourAccountEmail = QStringLiteral("账号邮箱"),
        .loginAuthenticatorHint = QStringLiteral("请输入验证器 App 里的 6 位动态码"),
        .loginRecoveryHint = QStringLiteral("请输入一个恢复码，每个恢复码只能用一次"),
        .loginRecoveryCode = QStringLiteral("恢复码"),
        .loginVerificationCode = QStringLiteral("验证码"),
        .loginVerify = QStringLiteral("验证"),
        .loginVerifying = QStringLiteral("正在验证…"),
        .loginVerifyFailed = QStringLiteral("验证失败"),
        .loginResend = QStringLiteral("重新发送"),
        .loginResendIn = QStringLiteral("{n} 秒后可重新发送"),
        .loginCheckSpam = QStringLiteral("没收到？请看看垃圾邮件箱"),
        .loginCodeResent = QStringLiteral("验证码已重新发送"),
        .loginUseRecovery = QStringLiteral("改用恢复码"),
        .loginUseAuthenticator = QStringLiteral("改用动态码"),
        .loginBack = QStringLiteral("返回登录"),
        // Home screen
        .homeTitle = QStringLiteral("首页"),
        .homeConnectFailed = QStringLiteral("连接失败"),
        .homeCloseBanner = QStringLiteral("关闭"),
        .homeDisconnected = QStringLiteral("未连接"),
        .homeConnecting = QStringLiteral("连接中…"),
        .homeConnected = QStringLiteral("已连接"),
        .homeStopping = QStringLiteral("断开中…"),
        .homeTapToConnect = QStringLiteral("点击连接"),
        .homeTapToDisconnect = QStringLiteral("点击断开"),
        .homeOutboundMode = QStringLiteral("出站模式"),
        .homeModeRule = QStringLiteral("规则"),
        .homeModeGlobal = QStringLiteral("全局"),
        .homeModeDirect = QStringLiteral("直连"),
        .homeLocalProxy = QStringLiteral("本地代理（HTTP / SOCKS5）"),
        .homeCopy = QStringLiteral("复制"),
        .homeCopied = QStringLiteral("已复制"),
        .homeTunMode = QStringLiteral("虚拟网卡（TUN）"),
        .homeTunDescription = QStringLiteral("接管全部应用流量（含不走系统代理的程序）"),
        .homeUpload = QStringLiteral("上传"),
        .homeDownload = QStringLiteral("下载"),
        .homeActiveConnections = QStringLiteral("活动连接"),
        .homeSessionTraffic = QStringLiteral("本次流量"),
        .homeCurrentNode = QStringLiteral("当前节点"),
        .homeAllNodes = QStringLiteral("查看全部节点"),
        .homeAutoRecommended = QStringLiteral("自动选择（推荐）"),
        .homeTest = QStringLiteral("测速"),
        .homePlan = QStringLiteral("套餐"),
        .homeRefreshSubscription = QStringLiteral("刷新订阅"),
        .homeNoPlan = QStringLiteral("暂无套餐"),
        .homeExpires = QStringLiteral("到期"),
        .homeSubscriptionUpdated = QStringLiteral("订阅已更新"),
        .homePlanInfoUpdated =
            QStringLiteral("套餐信息已更新；已连接时不更换订阅，断开后再刷新可获取最新节点"),
        .homeSubscriptionUpdateFailed = QStringLiteral("订阅更新失败"),
        .homeDisconnectedUnexpectedly = QStringLiteral("连接意外断开"),
        // Shell
        .navHome = QStringLiteral("首页"),
        .navProxies = QStringLiteral("代理"),
        .navProxyGroups = QStringLiteral("代理组"),
        .navRoutingRules = QStringLiteral("分流规则"),
        .navProxyChain = QStringLiteral("代理链"),
        .navConnections = QStringLiteral("连接监控"),
        .navTrafficStats = QStringLiteral("流量统计"),
        .navAccount = QStringLiteral("我的"),
        .navSupport = QStringLiteral("联系客服"),
        .close = QStringLiteral("关闭"),
        .loading = QStringLiteral("正在加载"),
        .navigation = QStringLiteral("导航"),
        .pageComingSoon = QStringLiteral("此页面即将推出"),
        .nodeFilter = QStringLiteral("过滤条件"),
        .delayTest = QStringLiteral("测速"),
        .autoRecommended = QStringLiteral("自动选择（推荐）"),
        .noNodes = QStringLiteral("暂无节点，请先连接一次以获取订阅"),
        .noGroups = QStringLiteral("暂无代理组，请先连接一次以获取订阅"),
        .nodeList = QStringLiteral("节点列表"),
        .delayTestShown = QStringLiteral("测速 {n}"),
        .delayTestCancel = QStringLiteral("取消测速"),
        .delayTesting = QStringLiteral("正在测速 {done} / {total}"),
        .delayTested = QStringLiteral("已测速 {done} / {total}"),
        .nodeSortBy = QStringLiteral("节点排序"),
        .nodeSortOrder = QStringLiteral("订阅顺序"),
        .nodeSortName = QStringLiteral("按名称"),
        .nodeSortDelay = QStringLiteral("按延迟"),
        .nodeListKeys =
            QStringLiteral("回车或空格选择节点；右方向键移到测速按钮，左方向键返回；T 键为当前节点测速"),
        .rowListKeys = QStringLiteral(
            "回车打开当前行；左右方向键在行内按钮间移动，回车按下按钮；Delete 键删除或关闭当前行"),
        .groupTypeSelect = QStringLiteral("手动选择"),
        .groupTypeUrlTest = QStringLiteral("自动测速"),
        .groupTypeFallback = QStringLiteral("故障转移"),
        .groupTypeLoadBalance = QStringLiteral("负载均衡"),
        .groupTypeRelay = QStringLiteral("链式中转"),
        .connCloseAll = QStringLiteral("关闭全部"),
        .connNone = QStringLiteral("暂无连接"),
        .connCloseOne = QStringLiteral("关闭此连接"),
        .connTarget = QStringLiteral("目标"),
        .connRule = QStringLiteral("规则"),
        .connChain = QStringLiteral("链路"),
        .connNetwork = QStringLiteral("网络"),
        .connProcess = QStringLiteral("进程"),
        .connSource = QStringLiteral("源地址"),
        .connDestination = QStringLiteral("目标地址"),
        .connData = QStringLiteral("流量"),
        .connSpeed = QStringLiteral("速度"),
        .connList = QStringLiteral("连接列表"),
        .connInbound = QStringLiteral("入站"),
        .connAge = QStringLiteral("时长"),
        .connSortBy = QStringLiteral("排序方式"),
        .connSortCore = QStringLiteral("默认顺序"),
        .connSortStart = QStringLiteral("开始时间"),
        .connSortDownload = QStringLiteral("下载"),
        .connSortUpload = QStringLiteral("上传"),
        .connSortSpeed = QStringLiteral("速度"),
        .connSortAscending = QStringLiteral("升序"),
        .connSortDescending = QStringLiteral("降序"),
        .connPause = QStringLiteral("暂停"),
        .connPaused = QStringLiteral("已暂停"),
        .ageSeconds = QStringLiteral("%1 秒"),
        .ageMinutes = QStringLiteral("%1 分钟"),
        .ageHours = QStringLiteral("%1 小时"),
        .ageDays = QStringLiteral("%1 天"),
        .rulesSearch = QStringLiteral("搜索规则（域名 / 类型 / 出口）"),
        .customRules = QStringLiteral("自定义规则"),
        .subscriptionRules = QStringLiteral("订阅规则"),
        .noRules = QStringLiteral("暂无规则，请先连接一次以获取订阅"),
        .customRulesNote = QStringLiteral("本地保存，不会被订阅更新覆盖；已连接时立即生效"),
        .ruleType = QStringLiteral("规则类型"),
        .ruleContent = QStringLiteral("规则内容"),
        .rulePolicy = QStringLiteral("代理策略"),
        .addFrontRule = QStringLiteral("添加前置规则"),
        .addBackRule = QStringLiteral("添加后置规则"),
        .noCustomRules = QStringLiteral("暂无自定义规则"),
        .ruleFront = QStringLiteral("前置"),
        .ruleBack = QStringLiteral("后置"),
        .deleteAction = QStringLiteral("删除"),
        .ruleContentRequired = QStringLiteral("请输入规则内容"),
        .coreRejectedConfig = QStringLiteral("已保存，但内核没有接受这份配置，请检查刚填写的内容"),
        .rulesList = QStringLiteral("规则列表"),
        .customRulesList = QStringLiteral("自定义规则列表"),
        .addLandingNode = QStringLiteral("添加落地节点"),
        .editLandingNode = QStringLiteral("编辑落地节点"),
        .landingIntro = QStringLiteral("添加你自己的落地节点，流量将经我们的节点中转后到达（本机 → Karvi "
                                       "节点 → 你的落地）。在节点选择/代理组里选中它即走代理链。"),
        .landingRelayGone = QStringLiteral("中转节点已失效，请重新选择"),
        .noRelay = QStringLiteral("不中转（直连落地）"),
        .positionInList = QStringLiteral("在节点列表中的位置"),
        .editAction = QStringLiteral("编辑"),
        .landingName = QStringLiteral("名称"),
        .landingNamePlaceholder = QStringLiteral("我的落地"),
        .landingProtocol = QStringLiteral("协议"),
        .relayNode = QStringLiteral("中转节点"),
        .relayNote = QStringLiteral("选择我们的某个节点作为前置，流量经它到达你的落地"),
        .positionNote = QStringLiteral("「最前面」只作用于主节点列表；「排在某个节点后面」作用于所有包含该节"
                                       "点的分组。其它分组里仍排在最后。"),
        .nodeParams = QStringLiteral("节点参数（YAML）"),
        .paramsNote = QStringLiteral("按所选协议填写；支持全部 mihomo 协议字段，无需填 name 与 dialer-proxy"),
        .positionLast = QStringLiteral("最后面"),
        .positionFirst = QStringLiteral("最前面"),
        .positionAfterNode = QStringLiteral("排在某个节点后面"),
        .afterWhichNode = QStringLiteral("排在哪个节点后面"),
        .nameRequired = QStringLiteral("请输入名称"),
        .paramsRequired = QStringLiteral("请填写节点参数"),
        .paramsIncomplete = QStringLiteral("还有参数没填，请填完再保存"),
        .landingList = QStringLiteral("落地节点列表"),
        .removedCoreRejected = QStringLiteral("已删除，但内核没有接受新的配置"),
        .lanBypassRule = QStringLiteral("局域网绕过（自动添加）"),
        .editRuleTitle = QStringLiteral("编辑规则"),
        .editRuleNote = QStringLiteral("规则留在原来的位置；已连接时立即生效"),
        .moveUpAction = QStringLiteral("上移（Alt+↑）"),
        .moveDownAction = QStringLiteral("下移（Alt+↓）"),
        .movedCoreRejected = QStringLiteral("已移动，但内核没有接受新的配置"),
        .customRulesKeys = QStringLiteral("回车编辑当前规则；Alt+上/下方向键在同一段（前置或后置）内移动它；"
                                          "左右方向键在行内按钮间移动，回车按下按钮；Delete 键删除"),
        // Statistics, account and support pages
        .statsRecord = QStringLiteral("记录流量与访问记录"),
        .statsRecordHint = QStringLiteral("只保存在本机，不会上传到服务器；保留最近 30 天，退出登录时清除"),
        .statsClear = QStringLiteral("清除记录"),
        .statsRecordingOffInfo = QStringLiteral("记录已关闭，下面是之前保存的数据"),
        .statsToday = QStringLiteral("今天"),
        .statsLast7 = QStringLiteral("近 7 天"),
        .statsLast30 = QStringLiteral("近 30 天"),
        .statsProxy = QStringLiteral("代理"),
        .statsDailyTraffic = QStringLiteral("每日流量"),
        .statsVisitedSites = QStringLiteral("访问记录"),
        .statsByTraffic = QStringLiteral("按流量"),
        .statsByVisits = QStringLiteral("按次数"),
        .statsByTime = QStringLiteral("按时间"),
        .statsAll = QStringLiteral("全部"),
        .statsSearch = QStringLiteral("搜索域名或 IP"),
        .statsShowing = QStringLiteral("共 {total} 个，已显示 {n} 个，滑到底部继续加载"),
        .statsNothingYet = QStringLiteral("还没有记录，连接后会自动统计"),
        .statsRecordingOff =
            QStringLiteral("记录未开启。打开上面的开关后，连接期间的流量和访问记录会保存在本机"),
        .statsOverflow = QStringLiteral("其它（超出单日上限）"),
        .statsVisits = QStringLiteral("{n} 次"),
        .statsClearConfirm = QStringLiteral("清除本机保存的全部流量统计和访问记录？"),
        .statsCleared = QStringLiteral("已清除"),
        .statsRange = QStringLiteral("范围"),
        .statsSort = QStringLiteral("排序"),
        .statsRoute = QStringLiteral("线路"),
        .statsSiteList = QStringLiteral("访问记录列表"),
        .statsChart = QStringLiteral("每日流量图"),
        .statsVisit = QStringLiteral("{n} 次"),
        .statsNoMatch = QStringLiteral("没有符合筛选条件的站点"),
        .statsUnattributed = QStringLiteral("未能归属到具体站点的流量：{bytes}"),
        .statsExport = QStringLiteral("导出 CSV…"),
        .statsExportTitle = QStringLiteral("导出访问记录"),
        .statsCsvFiles = QStringLiteral("CSV 文件 (*.csv)"),
        .statsExported = QStringLiteral("已导出 {n} 个站点"),
        .statsExportedOne = QStringLiteral("已导出 1 个站点"),
        .statsExportFailed = QStringLiteral("导出失败，原有文件没有改动"),
        .cancel = QStringLiteral("取消"),
        .ok = QStringLiteral("确定"),
        .accountCheckUpdates = QStringLiteral("检查更新"),
        .accountVersion = QStringLiteral("版本"),
        .accountDiagnostics = QStringLiteral("诊断信息"),
        .accountDiagnosticsHint =
            QStringLiteral("连不上、开 TUN 后没网等问题，复制后发给客服；不含账号、订阅和访问记录"),
        .accountCopyDiagnostics = QStringLiteral("复制诊断信息"),
        .accountDiagnosticsCopied = QStringLiteral("已复制，粘贴给客服即可"),
        .accountPort = QStringLiteral("本地代理端口"),
        .accountPortHint = QStringLiteral("1024–65535，留空恢复默认；修改后重新连接生效"),
        .accountAutoStart = QStringLiteral("开机自启动"),
        .accountAutoStartHint = kWindows ? QStringLiteral("登录 Windows 后自动在托盘启动（任务计划）")
                                         : QStringLiteral("登录桌面后自动在托盘启动（自启动项）"),
        .accountHotkey = QStringLiteral("全局快捷键"),
        .accountHotkeyHint = QStringLiteral("在任何界面按下组合键即连接 / 断开"),
        .accountHotkeyRecording = QStringLiteral("请按下组合键…（Esc 取消）"),
        .accountHotkeyNotSet = QStringLiteral("未设置"),
        .accountHotkeyCleared = QStringLiteral("已清除快捷键"),
        .accountHotkeyNeedsModifier =
            kWindows ? QStringLiteral("组合键要带 Ctrl、Alt 或 Win，键用字母 / 数字 / F1–F12")
                     : QStringLiteral("组合键要带 Ctrl、Alt 或 Super，键用字母 / 数字 / F1–F12"),
        .accountHotkeyTaken = QStringLiteral("这个组合键已被其它程序占用，换一个试试"),
        .accountLanSection = QStringLiteral("内网与局域网"),
        .accountLanBypass = QStringLiteral("绕过局域网和内网"),
        .accountLanBypassHint = QStringLiteral(
            "内网和局域网地址直接走本机网络，不经过 Karvi；当前网络的内部域名用原来的 DNS 解析。"),
        .accountAllowLan = QStringLiteral("允许局域网连接"),
        .accountAllowLanHint =
            kWindows
                ? QStringLiteral(
                      "让同一网络里的手机、其它电脑，以及本机上的虚拟机通过本机地址使用代理。只接受内网"
                      "地址的连接；请只在家里、公司等可信网络开启。首次开启时 Windows "
                      "防火墙可能询问，请选「允许」。重新连接后生效")
                : QStringLiteral(
                      "让同一网络里的手机、其它电脑，以及本机上的虚拟机通过本机地址使用代理。只接受内网"
                      "地址的连接；请只在家里、公司等可信网络开启。本机若开着防火墙，请放行代理端口的入站"
                      "连接。重新连接后生效"),
        .accountNoLanAddress = QStringLiteral("没找到本机的局域网地址"),
        .accountUseOnOtherDevices = QStringLiteral("其它设备填写："),
        .accountCustomBypass = QStringLiteral("自定义绕过"),
        .accountSave = QStringLiteral("保存"),
        .accountBypassHelp = QStringLiteral("每行一个：IP、IP 段或内部域名（含子域名）。重新连接后生效。"),
        .accountUnrecognizedLine = QStringLiteral("无法识别这一行"),
        .accountFakeIp = QStringLiteral("虚拟地址段（Fake-IP）"),
        .accountFakeIpHint =
            QStringLiteral("开启 TUN "
                           "时，访问的网站会先分配到这个网段里的虚拟地址。和本机其它网络软件用的网段冲突时（"
                           "走代理的网站全部打不开），可以换成别的网段。重新连接后生效"),
        .accountFakeIpDefault = QStringLiteral("默认（{range}）"),
        .accountFakeIpCustom = QStringLiteral("自定义…"),
        .accountFakeIpSavedTun = QStringLiteral("已保存，下次开启 TUN 连接时生效"),
        .accountFakeIpUnusable =
            QStringLiteral("网段不可用：只能用 198.18.0.0/15 "
                           "里的网段（这一段是测试保留地址，不会撞上真实网站），掩码 16–20"),
        .accountOverlap =
            QStringLiteral("「{entry}」和虚拟地址段 {range} "
                           "重叠：绕过了它，走代理的网站会全部打不开。请换一个虚拟地址段，或不要绕过这一段"),
        .accountSignOut = QStringLiteral("退出登录"),
        .accountSignOutConfirm = QStringLiteral("确定退出登录吗？"),
        .accountData = QStringLiteral("流量"),
        .accountClearHotkey = QStringLiteral("清除快捷键"),
        .accountOpenLogs = QStringLiteral("查看日志"),
        .logsTitle = QStringLiteral("日志"),
        .logsSource = QStringLiteral("日志来源"),
        .logsCore = QStringLiteral("内核"),
        .logsClient = QStringLiteral("客户端"),
        .logsClientNote =
            QStringLiteral("客户端没有单独的日志文件：这里是它写进内核日志的记录（以 # 开头的行）"),
        .logsLevel = QStringLiteral("级别"),
        .logsLevelAll = QStringLiteral("全部级别"),
        .logsLevelInfo = QStringLiteral("信息及以上"),
        .logsLevelWarning = QStringLiteral("警告及以上"),
        .logsLevelError = QStringLiteral("仅错误"),
        .logsSearch = QStringLiteral("搜索日志"),
        .logsList = QStringLiteral("日志行"),
        .logsCount = QStringLiteral("显示 {shown} / 共 {total} 行"),
        .logsCopy = QStringLiteral("复制"),
        .logsCopied = QStringLiteral("已复制 {n} 行"),
        .logsEmpty = QStringLiteral("还没有日志：连接后内核会写入日志"),
        .logsNoMatch = QStringLiteral("没有符合筛选条件的行"),
        .chatOpenInBrowser = QStringLiteral("在浏览器中打开"),
        .chatLoadFailed = QStringLiteral("客服组件加载失败，可在浏览器中打开"),
        .settingsNotSaved = QStringLiteral("设置未能保存，重启后会丢失"),
    };
    // Returns a reference to the static table, never a copy, so callers may keep the reference for
    // as long as the program runs.
    return table;
}

// Returns the English table. `of` falls back to this table for any language subtag other than
// "zh", including an empty or malformed locale, so these texts reach every non-Chinese locale.
const AppStrings& AppStrings::en() {
    // Built once on first call, with the same ordering rule and the same placeholder names as the
    // Chinese table. A placeholder spelled differently here would stay unreplaced in English only.
    // The `%1` in the `age…` texts is not a `{name}` placeholder, and `fill` leaves it as it is.
    // Filling `statsExported` with n = 1 gives "Exported 1 sites", so the singular wording is kept
    // apart in `statsExportedOne`.
    static const AppStrings table{
        .appName = QStringLiteral("Karvi"),
        .otherLanguage = QStringLiteral("中文"),
        .slogan = QStringLiteral("One tap to connect"),
        .invalidMixedPort = QStringLiteral(
            "Invalid port: enter a number from 1024 to 65535 other than {port}, which the app uses"),
        .appliesOnNextConnect = QStringLiteral("Applies on next connect"),
        .reconnectNow = QStringLiteral("Reconnect now"),
        .saved = QStringLiteral("Saved"),
        .landingPositionFirst = QStringLiteral("First"),
        .landingPositionAfter = QStringLiteral("After {node}"),
        .enterCode = QStringLiteral("Enter the code"),
        .enterAllSixDigits = QStringLiteral("Enter all 6 digits of the code"),
        .twoFactorSetupFirst =
            QStringLiteral("Please finish setting up two-step verification on the website first"),
        .signInFirst = QStringLiteral("Please sign in first"),
        .coreNotFound = QStringLiteral("Core binary \"mihomo\" not found. Put it next to the app and retry."),
        .tunNeedsAdmin =
            kWindows ? QStringLiteral("TUN mode requires running this app as administrator")
                     : QStringLiteral("TUN mode requires root, or the CAP_NET_ADMIN capability for the core"),
        .portUnavailable = QStringLiteral(
            "Local proxy port {port} is unavailable: another program is using it, or it falls in a port "
            "range reserved by the system. Choose another port under Account, then connect again."),
        .tunNotUp =
            kWindows
                ? QStringLiteral(
                      "The TUN virtual adapter could not be set up, so the connection was stopped. Common "
                      "causes: "
                      "security software blocking the adapter driver; another proxy app using TUN at the "
                      "same "
                      "time; a leftover adapter from an earlier run (uninstall \"Meta Tunnel\" under Device "
                      "Manager → Network adapters and retry). You can turn TUN off and use the system proxy, "
                      "or "
                      "send Account → Copy diagnostics to support.")
                : QStringLiteral(
                      "The TUN virtual adapter could not be set up, so the connection was stopped. Common "
                      "causes: "
                      "the core lacks root or the CAP_NET_ADMIN capability; the system has no /dev/net/tun; "
                      "another proxy app using TUN at the same time. You can turn TUN off and use the system "
                      "proxy, or send Account → Copy diagnostics to support."),
        .connectWithoutTun = QStringLiteral("Connect without TUN"),
        .coreExitedUnexpectedly =
            kWindows ? QStringLiteral(
                           "The core exited unexpectedly; disconnected. Usually antivirus killed mihomo: "
                           "allow this app, then connect again")
                     : QStringLiteral("The core exited unexpectedly; disconnected. You can connect again"),
        .availableAfterConnecting = QStringLiteral("Available after connecting"),
        .invalidRulePayload =
            QStringLiteral("Invalid rule: no spaces or commas; IP-CIDR must be a network range"),
        .coreNotFoundAt = QStringLiteral(
            "Core binary not found: {path} (named by KARVI_CORE_PATH) does not exist, and there is no "
            "\"mihomo\" "
            "next to the app. Correct that path, or put \"mihomo\" next to the app and retry."),
        .coreExitCode = QStringLiteral("exit code {code}"),
        .coreExitSignal = QStringLiteral("ended by signal {signal}, {name}"),
        .invalidDomainPayload =
            QStringLiteral("Invalid domain: no spaces or commas, for example example.com"),
        .invalidPlainPayload = QStringLiteral("Invalid rule: no spaces or commas"),
        .duplicateCustomRule = QStringLiteral("The same rule already exists"),
        .statsDirect = QStringLiteral("Direct"),
        .statsBlocked = QStringLiteral("Blocked"),
        // Connection state
        .stateDisconnected = QStringLiteral("Not connected"),
        .stateConnecting = QStringLiteral("Connecting…"),
        .stateConnected = QStringLiteral("Connected"),
        .stateStopping = QStringLiteral("Stopping…"),
        .updateCheckFailed = QStringLiteral("Update check failed, please try again later"),
        .upToDate = QStringLiteral("You are up to date"),
        .updateTitle = QStringLiteral("Update available"),
        .updateOffer = QStringLiteral("New version v{version} (you have v{current})"),
        .updateRequired = QStringLiteral("This is a required update. Please upgrade to continue."),
        .updateDownloading = QStringLiteral("Downloading the update…"),
        .updateVerifying = QStringLiteral("Verifying the package…"),
        .updateInstalling = QStringLiteral("Installing, the app will restart automatically"),
        .updateFailed = QStringLiteral("Update failed"),
        .updateLater = QStringLiteral("Later"),
        .updateNow = QStringLiteral("Update now"),
        .updateCancel = QStringLiteral("Cancel"),
        .updateInBrowser = QStringLiteral("Download in browser"),
        .updateRetry = QStringLiteral("Retry"),
        .updateVerificationFailed = QStringLiteral("The package failed verification and was discarded"),
        .updateBrowserFailed = QStringLiteral(
            "No browser could be opened. Copy the download address and paste it into a browser:"),
        .updateCopyAddress = QStringLiteral("Copy address"),
        .updateAddressCopied = QStringLiteral("Download address copied"),
        .updateInstallerIsForWindows =
            QStringLiteral("This update is published as a Windows installer, which cannot be installed on "
                           "this system. Update Karvi the way you installed it."),
        .updateGetWindowsInstaller = QStringLiteral("Download the Windows installer"),
        // Tray menu and the tray's and hotkey's messages
        .trayShowWindow = QStringLiteral("Show window"),
        .traySystemProxy = QStringLiteral("System proxy"),
        .trayTunMode = QStringLiteral("TUN mode"),
        .trayProxyMode = QStringLiteral("Proxy mode"),
        .trayNodes = QStringLiteral("Nodes"),
        .trayMoreNodes = QStringLiteral("More…"),
        .trayModeRule = QStringLiteral("Rule"),
        .trayModeGlobal = QStringLiteral("Global"),
        .trayModeDirect = QStringLiteral("Direct"),
        .trayQuit = QStringLiteral("Quit"),
        .connectFailed = QStringLiteral("Failed to connect"),
        // Sign-in screen
        .loginEmail = QStringLiteral("Email"),
        .loginPassword = QStringLiteral("Password"),
        .loginShowPassword = QStringLiteral("Hold to show the password"),
        .loginEmailRequired = QStringLiteral("Email is required"),
        .loginPasswordRequired = QStringLiteral("Password is required"),
        .loginSignIn = QStringLiteral("Sign in"),
        .loginSigningIn = QStringLiteral("Signing in…"),
        .loginFailed = QStringLiteral("Sign-in failed"),
        .loginVerifyDevice = QStringLiteral("Verify this device"),
        .loginTwoStep = QStringLiteral("Two-step verification"),
        .loginEmailCodeHint =
            QStringLiteral("To confirm it's you signing in on this device, we sent a code to {email}"),
        .loginYourAccountEmail = QStringLiteral("your account email"),
        .loginAuthenticatorHint = QStringLiteral("Enter the 6-digit code from your authenticator app"),
        .loginRecoveryHint = QStringLiteral("Enter one of your recovery codes. Each code works only once."),
        .loginRecoveryCode = QStringLiteral("Recovery code"),
        .loginVerificationCode = QStringLiteral("Verification code"),
        .loginVerify = QStringLiteral("Verify"),
        .loginVerifying = QStringLiteral("Verifying…"),
        .loginVerifyFailed = QStringLiteral("Verification failed"),
        .loginResend = QStringLiteral("Resend code"),
        .loginResendIn = QStringLiteral("Resend in {n}s"),
        .loginCheckSpam = QStringLiteral("Didn't get it? Check your spam folder"),
        .loginCodeResent = QStringLiteral("A new code has been sent"),
        .loginUseRecovery = QStringLiteral("Use a recovery code"),
        .loginUseAuthenticator = QStringLiteral("Use the authenticator code"),
        .loginBack = QStringLiteral("Back to sign in"),
        // Home screen
        .homeTitle = QStringLiteral("Home"),
        .homeConnectFailed = QStringLiteral("Failed to connect"),
        .homeCloseBanner = QStringLiteral("Close"),
        .homeDisconnected = QStringLiteral("Not connected"),
        .homeConnecting = QStringLiteral("Connecting…"),
        .homeConnected = QStringLiteral("Connected"),
        .homeStopping = QStringLiteral("Stopping…"),
        .homeTapToConnect = QStringLiteral("Tap to connect"),
        .homeTapToDisconnect = QStringLiteral("Tap to disconnect"),
        .homeOutboundMode = QStringLiteral("Outbound mode"),
        .homeModeRule = QStringLiteral("Rule"),
        .homeModeGlobal = QStringLiteral("Global"),
        .homeModeDirect = QStringLiteral("Direct"),
        .homeLocalProxy = QStringLiteral("Local proxy (HTTP / SOCKS5)"),
        .homeCopy = QStringLiteral("Copy"),
        .homeCopied = QStringLiteral("Copied"),
        .homeTunMode = QStringLiteral("TUN mode"),
        .homeTunDescription =
            QStringLiteral("Routes all app traffic (incl. apps that ignore the system proxy)"),
        .homeUpload = QStringLiteral("Upload"),
        .homeDownload = QStringLiteral("Download"),
        .homeActiveConnections = QStringLiteral("Active connections"),
        .homeSessionTraffic = QStringLiteral("Session traffic"),
        .homeCurrentNode = QStringLiteral("Current node"),
        .homeAllNodes = QStringLiteral("All nodes"),
        .homeAutoRecommended = QStringLiteral("Auto (recommended)"),
        .homeTest = QStringLiteral("Test"),
        .homePlan = QStringLiteral("Plan"),
        .homeRefreshSubscription = QStringLiteral("Refresh subscription"),
        .homeNoPlan = QStringLiteral("No active plan"),
        .homeExpires = QStringLiteral("Expires"),
        .homeSubscriptionUpdated = QStringLiteral("Subscription updated"),
        .homePlanInfoUpdated = QStringLiteral("Plan info updated. The subscription is kept while connected; "
                                              "refresh after disconnecting to get the latest nodes"),
        .homeSubscriptionUpdateFailed = QStringLiteral("Failed to update subscription"),
        .homeDisconnectedUnexpectedly = QStringLiteral("Disconnected unexpectedly"),
        // Shell
        .navHome = QStringLiteral("Home"),
        .navProxies = QStringLiteral("Proxies"),
        .navProxyGroups = QStringLiteral("Proxy Groups"),
        .navRoutingRules = QStringLiteral("Routing rules"),
        .navProxyChain = QStringLiteral("Proxy chain"),
        .navConnections = QStringLiteral("Connections"),
        .navTrafficStats = QStringLiteral("Traffic stats"),
        .navAccount = QStringLiteral("Account"),
        .navSupport = QStringLiteral("Support"),
        .close = QStringLiteral("Close"),
        .loading = QStringLiteral("Loading"),
        .navigation = QStringLiteral("Navigation"),
        .pageComingSoon = QStringLiteral("This page is coming soon"),
        .nodeFilter = QStringLiteral("Filter"),
        .delayTest = QStringLiteral("Test"),
        .autoRecommended = QStringLiteral("Auto (recommended)"),
        .noNodes = QStringLiteral("No nodes yet. Connect once to fetch the subscription."),
        .noGroups = QStringLiteral("No proxy groups yet. Connect once to fetch the subscription."),
        .nodeList = QStringLiteral("Node list"),
        .delayTestShown = QStringLiteral("Test {n}"),
        .delayTestCancel = QStringLiteral("Cancel"),
        .delayTesting = QStringLiteral("Testing {done} / {total}"),
        .delayTested = QStringLiteral("Tested {done} / {total}"),
        .nodeSortBy = QStringLiteral("Node order"),
        .nodeSortOrder = QStringLiteral("Subscription order"),
        .nodeSortName = QStringLiteral("By name"),
        .nodeSortDelay = QStringLiteral("By delay"),
        .nodeListKeys = QStringLiteral("Enter or Space chooses a node. Right moves to its delay test and "
                                       "Left back; T tests the current node."),
        .rowListKeys = QStringLiteral("Enter opens the current row. Right and Left move along its buttons "
                                      "and Enter presses one; Delete removes or closes the row."),
        .groupTypeSelect = QStringLiteral("select"),
        .groupTypeUrlTest = QStringLiteral("url-test"),
        .groupTypeFallback = QStringLiteral("fallback"),
        .groupTypeLoadBalance = QStringLiteral("load-balance"),
        .groupTypeRelay = QStringLiteral("relay"),
        .connCloseAll = QStringLiteral("Close all"),
        .connNone = QStringLiteral("No connections"),
        .connCloseOne = QStringLiteral("Close this connection"),
        .connTarget = QStringLiteral("Target"),
        .connRule = QStringLiteral("Rule"),
        .connChain = QStringLiteral("Chain"),
        .connNetwork = QStringLiteral("Network"),
        .connProcess = QStringLiteral("Process"),
        .connSource = QStringLiteral("Source"),
        .connDestination = QStringLiteral("Destination"),
        .connData = QStringLiteral("Data"),
        .connSpeed = QStringLiteral("Speed"),
        .connList = QStringLiteral("Connection list"),
        .connInbound = QStringLiteral("Inbound"),
        .connAge = QStringLiteral("Open for"),
        .connSortBy = QStringLiteral("Sort by"),
        .connSortCore = QStringLiteral("Core order"),
        .connSortStart = QStringLiteral("Start time"),
        .connSortDownload = QStringLiteral("Download"),
        .connSortUpload = QStringLiteral("Upload"),
        .connSortSpeed = QStringLiteral("Speed"),
        .connSortAscending = QStringLiteral("Ascending"),
        .connSortDescending = QStringLiteral("Descending"),
        .connPause = QStringLiteral("Pause"),
        .connPaused = QStringLiteral("Paused"),
        .ageSeconds = QStringLiteral("%1 s"),
        .ageMinutes = QStringLiteral("%1 min"),
        .ageHours = QStringLiteral("%1 h"),
        .ageDays = QStringLiteral("%1 d"),
        .rulesSearch = QStringLiteral("Search rules (domain / type / target)"),
        .customRules = QStringLiteral("Custom rules"),
        .subscriptionRules = QStringLiteral("Subscription rules"),
        .noRules = QStringLiteral("No rules yet. Connect once to fetch the subscription."),
        .customRulesNote = QStringLiteral(
            "Saved locally, survives subscription updates; applies immediately when connected"),
        .ruleType = QStringLiteral("Rule type"),
        .ruleContent = QStringLiteral("Content"),
        .rulePolicy = QStringLiteral("Policy"),
        .addFrontRule = QStringLiteral("Add front rule"),
        .addBackRule = QStringLiteral("Add back rule"),
        .noCustomRules = QStringLiteral("No custom rules yet"),
        .ruleFront = QStringLiteral("front"),
        .ruleBack = QStringLiteral("back"),
        .deleteAction = QStringLiteral("Delete"),
        .ruleContentRequired = QStringLiteral("Content is required"),
        .coreRejectedConfig =
            QStringLiteral("Saved, but the core rejected the config. Check what you just entered"),
        .rulesList = QStringLiteral("Rule list"),
        .customRulesList = QStringLiteral("Custom rule list"),
        .addLandingNode = QStringLiteral("Add landing node"),
        .editLandingNode = QStringLiteral("Edit landing node"),
        .landingIntro =
            QStringLiteral("Add your own landing node; traffic relays through our node first (This device → "
                           "Karvi node → your landing). Select it in Nodes / Proxy Groups to use the chain."),
        .landingRelayGone = QStringLiteral("Relay node no longer exists, please re-select"),
        .noRelay = QStringLiteral("No relay (direct to landing)"),
        .positionInList = QStringLiteral("Position in node list"),
        .editAction = QStringLiteral("Edit"),
        .landingName = QStringLiteral("Name"),
        .landingNamePlaceholder = QStringLiteral("My landing"),
        .landingProtocol = QStringLiteral("Protocol"),
        .relayNode = QStringLiteral("Relay node"),
        .relayNote =
            QStringLiteral("Pick one of our nodes as the entry; traffic reaches your landing through it"),
        .positionNote =
            QStringLiteral("\"First\" applies to the main node list only; \"After a node\" applies to every "
                           "group that contains that node. In other groups it stays last."),
        .nodeParams = QStringLiteral("Node params (YAML)"),
        .paramsNote = QStringLiteral(
            "Fill per protocol; all mihomo fields supported. No need to set name or dialer-proxy."),
        .positionLast = QStringLiteral("Last"),
        .positionFirst = QStringLiteral("First"),
        .positionAfterNode = QStringLiteral("After a node"),
        .afterWhichNode = QStringLiteral("After which node"),
        .nameRequired = QStringLiteral("Name is required"),
        .paramsRequired = QStringLiteral("Params are required"),
        .paramsIncomplete = QStringLiteral("Some parameters are still empty. Fill them in before saving"),
        .landingList = QStringLiteral("Landing node list"),
        .removedCoreRejected = QStringLiteral("Removed, but the core rejected the new config"),
        .lanBypassRule = QStringLiteral("LAN bypass (added automatically)"),
        .editRuleTitle = QStringLiteral("Edit rule"),
        .editRuleNote = QStringLiteral("The rule keeps its place. Applies immediately when connected"),
        .moveUpAction = QStringLiteral("Move up (Alt+Up)"),
        .moveDownAction = QStringLiteral("Move down (Alt+Down)"),
        .movedCoreRejected = QStringLiteral("Moved, but the core rejected the new config"),
        .customRulesKeys =
            QStringLiteral("Enter edits the current rule; Alt+Up and Alt+Down move it within its "
                           "section (front or back). Right and Left move along its buttons and "
                           "Enter presses one; Delete removes the rule."),
        // Statistics, account and support pages
        .statsRecord = QStringLiteral("Record traffic and visited sites"),
        .statsRecordHint = QStringLiteral("Kept only on this device and never sent to our servers; covers "
                                          "the last 30 days and is cleared when you sign out"),
        .statsClear = QStringLiteral("Clear records"),
        .statsRecordingOffInfo = QStringLiteral("Recording is off. Showing previously saved data"),
        .statsToday = QStringLiteral("Today"),
        .statsLast7 = QStringLiteral("Last 7 days"),
        .statsLast30 = QStringLiteral("Last 30 days"),
        .statsProxy = QStringLiteral("Proxy"),
        .statsDailyTraffic = QStringLiteral("Daily traffic"),
        .statsVisitedSites = QStringLiteral("Visited sites"),
        .statsByTraffic = QStringLiteral("By traffic"),
        .statsByVisits = QStringLiteral("By visits"),
        .statsByTime = QStringLiteral("By time"),
        .statsAll = QStringLiteral("All"),
        .statsSearch = QStringLiteral("Search domain or IP"),
        .statsShowing = QStringLiteral("{total} in total, showing {n}. Scroll down for more"),
        .statsNothingYet = QStringLiteral("Nothing recorded yet. Stats are collected while connected"),
        .statsRecordingOff = QStringLiteral("Recording is off. Turn on the switch above to keep traffic and "
                                            "visited sites on this device while connected"),
        .statsOverflow = QStringLiteral("Other (over the daily limit)"),
        .statsVisits = QStringLiteral("{n} visits"),
        .statsClearConfirm =
            QStringLiteral("Delete all traffic stats and visited-site records on this device?"),
        .statsCleared = QStringLiteral("Cleared"),
        .statsRange = QStringLiteral("Range"),
        .statsSort = QStringLiteral("Sort"),
        .statsRoute = QStringLiteral("Route"),
        .statsSiteList = QStringLiteral("Visited sites list"),
        .statsChart = QStringLiteral("Daily traffic chart"),
        .statsVisit = QStringLiteral("{n} visit"),
        .statsNoMatch = QStringLiteral("No sites match these filters"),
        .statsUnattributed = QStringLiteral("Traffic not attributed to a site: {bytes}"),
        .statsExport = QStringLiteral("Export CSV…"),
        .statsExportTitle = QStringLiteral("Export visited sites"),
        .statsCsvFiles = QStringLiteral("CSV files (*.csv)"),
        .statsExported = QStringLiteral("Exported {n} sites"),
        .statsExportedOne = QStringLiteral("Exported 1 site"),
        .statsExportFailed = QStringLiteral("Export failed. No existing file was changed"),
        .cancel = QStringLiteral("Cancel"),
        .ok = QStringLiteral("OK"),
        .accountCheckUpdates = QStringLiteral("Check for updates"),
        .accountVersion = QStringLiteral("Version"),
        .accountDiagnostics = QStringLiteral("Diagnostics"),
        .accountDiagnosticsHint = QStringLiteral("For connection or TUN problems: copy and send to support. "
                                                 "Contains no account, subscription or browsing data"),
        .accountCopyDiagnostics = QStringLiteral("Copy diagnostics"),
        .accountDiagnosticsCopied = QStringLiteral("Copied. Paste it to support"),
        .accountPort = QStringLiteral("Local proxy port"),
        .accountPortHint = QStringLiteral("1024–65535, empty = default; reconnect to apply"),
        .accountAutoStart = QStringLiteral("Start at login"),
        .accountAutoStartHint =
            kWindows
                ? QStringLiteral("Start minimized to the tray after signing in to Windows (Task Scheduler)")
                : QStringLiteral(
                      "Start minimized to the tray after signing in to the desktop (autostart entry)"),
        .accountHotkey = QStringLiteral("Global hotkey"),
        .accountHotkeyHint = QStringLiteral("Press the shortcut anywhere to connect / disconnect"),
        .accountHotkeyRecording = QStringLiteral("Press a shortcut… (Esc to cancel)"),
        .accountHotkeyNotSet = QStringLiteral("Not set"),
        .accountHotkeyCleared = QStringLiteral("Hotkey cleared"),
        .accountHotkeyNeedsModifier =
            kWindows ? QStringLiteral("Use Ctrl, Alt or Win with a letter, digit or F1–F12")
                     : QStringLiteral("Use Ctrl, Alt or Super with a letter, digit or F1–F12"),
        .accountHotkeyTaken = QStringLiteral("That shortcut is taken by another program; try another"),
        .accountLanSection = QStringLiteral("LAN & intranet"),
        .accountLanBypass = QStringLiteral("Bypass LAN and intranet"),
        .accountLanBypassHint =
            QStringLiteral("Private and LAN addresses go straight through your own network, not through "
                           "Karvi; internal domains of the current network use the original DNS."),
        .accountAllowLan = QStringLiteral("Allow LAN connections"),
        .accountAllowLanHint =
            kWindows ? QStringLiteral(
                           "Let phones and other computers on the same network, and virtual machines on "
                           "this PC, use the proxy through this PC's address. Only private addresses are "
                           "accepted; enable it on trusted networks only. Windows Firewall may ask the "
                           "first time; choose Allow. Reconnect to apply.")
                     : QStringLiteral(
                           "Let phones and other computers on the same network, and virtual machines on "
                           "this computer, use the proxy through this computer's address. Only private "
                           "addresses are accepted; enable it on trusted networks only. If a firewall "
                           "runs here, let it accept incoming connections to the proxy port. Reconnect "
                           "to apply."),
        .accountNoLanAddress = QStringLiteral("No LAN address found on this PC"),
        .accountUseOnOtherDevices = QStringLiteral("Use on other devices: "),
        .accountCustomBypass = QStringLiteral("Custom bypass"),
        .accountSave = QStringLiteral("Save"),
        .accountBypassHelp = QStringLiteral(
            "One per line: an IP, a range or an internal domain (subdomains included). Reconnect to apply."),
        .accountUnrecognizedLine = QStringLiteral("Unrecognized line"),
        .accountFakeIp = QStringLiteral("Virtual address range (Fake-IP)"),
        .accountFakeIpHint =
            QStringLiteral("With TUN on, sites you visit are first given virtual addresses from this range. "
                           "If it clashes with a range used by other network software on this PC (proxied "
                           "sites stop loading), switch to another range. Applies after reconnecting"),
        .accountFakeIpDefault = QStringLiteral("Default ({range})"),
        .accountFakeIpCustom = QStringLiteral("Custom…"),
        .accountFakeIpSavedTun = QStringLiteral("Saved. Applies the next time you connect with TUN"),
        .accountFakeIpUnusable =
            QStringLiteral("Range not usable: it must lie inside 198.18.0.0/15 (reserved for testing, never "
                           "used by real sites) with a mask of 16–20"),
        .accountOverlap =
            QStringLiteral("\"{entry}\" overlaps the virtual address range {range}; bypassing it would break "
                           "every proxied site. Pick another virtual range or don't bypass it"),
        .accountSignOut = QStringLiteral("Sign out"),
        .accountSignOutConfirm = QStringLiteral("Sign out of your account?"),
        .accountData = QStringLiteral("Data"),
        .accountClearHotkey = QStringLiteral("Clear the hotkey"),
        .accountOpenLogs = QStringLiteral("View logs"),
        .logsTitle = QStringLiteral("Logs"),
        .logsSource = QStringLiteral("Log source"),
        .logsCore = QStringLiteral("Core"),
        .logsClient = QStringLiteral("Client"),
        .logsClientNote = QStringLiteral(
            "The client keeps no log file of its own: these are the notes it writes into the core's log "
            "(lines starting with #)"),
        .logsLevel = QStringLiteral("Level"),
        .logsLevelAll = QStringLiteral("All levels"),
        .logsLevelInfo = QStringLiteral("Info and above"),
        .logsLevelWarning = QStringLiteral("Warnings and errors"),
        .logsLevelError = QStringLiteral("Errors only"),
        .logsSearch = QStringLiteral("Search the log"),
        .logsList = QStringLiteral("Log lines"),
        .logsCount = QStringLiteral("{shown} of {total} lines"),
        .logsCopy = QStringLiteral("Copy"),
        .logsCopied = QStringLiteral("Copied {n} lines"),
        .logsEmpty = QStringLiteral("No log yet: the core writes one once you connect"),
        .logsNoMatch = QStringLiteral("No line matches the filter"),
        .chatOpenInBrowser = QStringLiteral("Open in browser"),
        .chatLoadFailed = QStringLiteral("Chat failed to load. You can open it in a browser."),
        .settingsNotSaved = QStringLiteral("Settings could not be saved and will be lost on restart"),
    };
    // Hands out the same static object on every call, so comparing the addresses of `en()` and
    // `of(...)` results tells which table was chosen.
    return table;
}

// Keeps only the text before the first '-' or '_', lower-cases it, maps a few old language codes
// to new ones, then compares the result with "zh". For example, "zh_CN" becomes "zh" and gives the
// Chinese table. "zh-Hant-TW" also becomes "zh". "EN-us" becomes "en" and gives English. "fr_FR"
// becomes "fr" and falls back to English. A locale with no separator is used whole. An empty
// locale stays empty and gives English.
const AppStrings& AppStrings::of(const QString& locale) {
    // The language subtag, lower-cased, with the deprecated ISO 639 codes mapped to current ones.
    QString language = locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    // Function-local static, so the hash is built on the first call to `of` and reused after that.
    // The keys are the lower-cased subtags that `section(...).toLower()` produces, so "IW_il"
    // reaches the "iw" entry.
    static const QHash<QString, QString> deprecated{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    // `value(key, default)` returns the current code when the subtag is listed and the subtag
    // itself otherwise. Unknown codes such as "en" or "zh" therefore pass through unchanged, and
    // an empty subtag stays empty.
    language = deprecated.value(language, language);
    // The match is exact and case-sensitive, after the lower-casing above, so only a subtag of
    // exactly "zh" selects Chinese. Every other value, including "zho" or "cn", selects English.
    return language == QStringLiteral("zh") ? zh() : en();
}

// Copies `text` left to right. At each '{' it tries the placeholders in the order given, and the
// first "{name}" that matches at that spot is replaced by its value. For example, "Tested {done} /
// {total}" with done = "3" and total = "10" gives "Tested 3 / 10". Inserted values are never
// scanned again, so a value that itself contains "{n}" appears literally. A placeholder with no
// matching name, such as "{x}", is copied unchanged, and an empty `values` list returns a copy of
// `text`.
QString AppStrings::fill(const QString& text, std::initializer_list<std::pair<QString, QString>> values) {
    // The output is built fresh, so `text` is never changed. A placeholder that `values` does not
    // name keeps its braces in the result.
    QString out;
    // Only a starting capacity equal to the template's length. `QString` still grows on its own
    // when the values are longer than the placeholders they replace.
    out.reserve(text.size());
    // Index of the next UTF-16 unit of `text` still to be copied or matched. Every pass of the
    // loop moves it forward by at least one, so the loop always ends.
    qsizetype at = 0;
    // Walks `text` in UTF-16 units. A surrogate pair is copied unit by unit in order, so
    // characters outside the basic plane come through whole.
    while (at < text.size()) {
        // Reset on each pass. It says whether this position was consumed by a placeholder or must
        // be copied as a single unit.
        bool replaced = false;
        // Matching starts only at an opening brace. Every other unit skips the inner loop and goes
        // straight to the copy below.
        if (text.at(at) == u'{') {
            // The pairs are tried in the order the caller lists them. If the same name appears
            // twice, the first pair's value wins and the second is never used.
            for (const auto& [name, value] : values) {
                // The closing brace is part of the pattern, so the name "n" matches "{n}" but not
                // "{name}". An empty name would match a literal "{}".
                const QString placeholder = u'{' + name + u'}';
                // `QStringView::sliced(at)` views the rest of `text` without copying it. The
                // comparison is case-sensitive and fails when fewer units remain than the
                // placeholder needs. For example, a trailing "{to" cannot match "{total}".
                if (QStringView(text).sliced(at).startsWith(placeholder)) {
                    // The value is appended exactly as given. The outer loop never looks at `out`
                    // again, which is why substitution is never nested.
                    out += value;
                    // Skips past the whole placeholder, braces included. For "{total}" that is 7
                    // units, which moves `at` from 16 to 23 in "Tested {done} / {total}".
                    at += placeholder.size();
                    // Marks the position as consumed so that the single-unit copy below does not
                    // also copy the '{'.
                    replaced = true;
                    // Stops at the first matching name, so no later pair can be tried at the same
                    // spot after `at` has moved on.
                    break;
                }
            }
        }
        // Copies one unit and moves forward by one. This covers ordinary text and also a '{' that
        // matched no name, so an unknown or unclosed placeholder is copied unchanged.
        if (!replaced)
            out += text.at(at++);
    }
    // The result is always a new string, even when no placeholder matched.
    return out;
}
