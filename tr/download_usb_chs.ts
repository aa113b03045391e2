<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CommandLine</name>
    <message>
        <source>Writes firmware into baseband chips on a factory line.</source>
        <translation>在产线上将固件写入基带芯片。</translation>
    </message>
    <message>
        <source>Application directory holding cfg/, ramrun/ and erase/ (default: the executable&apos;s folder).</source>
        <translation>应用程序目录，包含 cfg/、ramrun/ 和 erase/（默认：可执行文件所在目录）。</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>目录</translation>
    </message>
    <message>
        <source>Do the start-up reading without a window, print its messages on standard error and a summary on standard output.</source>
        <translation>不打开窗口，执行启动时的读取，提示信息输出到标准错误，摘要输出到标准输出。</translation>
    </message>
    <message>
        <source>Start all ports without a window; print every status report on standard output as &quot;P&lt;row&gt; &lt;code&gt; &lt;text&gt;&quot;.</source>
        <translation>不打开窗口，启动所有端口；每条状态报告以 &quot;P&lt;row&gt; &lt;code&gt; &lt;text&gt;&quot; 格式输出到标准输出。</translation>
    </message>
    <message>
        <source>With --headless: each port ends after its K-th finished or failed device.</source>
        <translation>与 --headless 一起使用：每个端口在第 K 台完成或失败的设备后结束。</translation>
    </message>
    <message>
        <source>K</source>
        <translation>K</translation>
    </message>
    <message>
        <source>Attach N simulated targets as COM1 ... COMN for this process only.</source>
        <translation>仅为本进程挂接 N 块模拟目标板，作为 COM1 ... COMN。</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>Application directory %1 does not exist.</source>
        <translation>应用程序目录 %1 不存在。</translation>
    </message>
    <message>
        <source>Choose the language for this start: en (English) or zh (Chinese).</source>
        <translation>本次启动使用的语言：en（英文）或 zh（中文）。</translation>
    </message>
    <message>
        <source>LANGUAGE</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Unknown language %1: use en or zh.</source>
        <translation>未知语言 %1：请使用 en 或 zh。</translation>
    </message>
    <message>
        <source>Attach N simulated targets on a USB bus of this process only.</source>
        <translation>仅为本进程在 USB 总线上接入 N 块模拟目标板。</translation>
    </message>
    <message>
        <source>Use the simulated USB bus that another process serves at PATH (tarsel-sim --usb) instead of the real one.</source>
        <translation>使用另一进程在 PATH 处提供的模拟 USB 总线（tarsel-sim --usb），而不是真实总线。</translation>
    </message>
    <message>
        <source>PATH</source>
        <translation>路径</translation>
    </message>
    <message>
        <source>With --headless: print one JSON object per line instead: status reports, progress and each device attempt&apos;s production record.</source>
        <translation>与 --headless 一起使用：改为每行输出一个 JSON 对象，包括状态报告、进度以及每次设备下载的生产记录。</translation>
    </message>
    <message>
        <source>With --headless: end the run within a second of SECONDS and exit with 124.</source>
        <translation>与 --headless 同用：在 SECONDS 秒前后一秒内结束运行并以 124 退出。</translation>
    </message>
    <message>
        <source>SECONDS</source>
        <translation>SECONDS</translation>
    </message>
    <message>
        <source>Create the serial-number ledger&apos;s tables in the database at URI, or bring them to this version, and print what was done (once per ledger, as a role that may create tables; stations need only read and write rows).</source>
        <translation>在 URI 所指的数据库中创建序列号台账的表，或将其升级到本版本，并输出所做的操作（每个台账一次，使用可以建表的角色；工位只需读写行的权限）。</translation>
    </message>
    <message>
        <source>URI</source>
        <translation>URI</translation>
    </message>
    <message>
        <source>The line view: every station and row now, yield and failure causes, and any serial number traced, in a web browser.</source>
        <translation>产线视图：在网页浏览器中查看每个工位和每一路的当前状态、良率与失败原因，并追溯任意序列号。</translation>
    </message>
    <message>
        <source>Read the shared ledger at URI (a role that may only read is enough).</source>
        <translation>读取位于 URI 的共享序列号数据库（只读角色即可）。</translation>
    </message>
    <message>
        <source>Read the production logs of the stations whose folders follow (application folders or their log folders).</source>
        <translation>读取其后所列工位文件夹（应用程序文件夹或其日志文件夹）中的生产日志。</translation>
    </message>
    <message>
        <source>Listen on ADDRESS:PORT (default %1; port 0 takes a free one).</source>
        <translation>在 ADDRESS:PORT 上监听（默认 %1；端口 0 表示任选一个空闲端口）。</translation>
    </message>
    <message>
        <source>With --logs: a station&apos;s folder.</source>
        <translation>与 --logs 一起使用：一个工位的文件夹。</translation>
    </message>
    <message>
        <source>Give either --ledger URI or --logs DIR...</source>
        <translation>请给出 --ledger URI 或 --logs DIR... 其中之一。</translation>
    </message>
    <message>
        <source>--logs needs at least one station folder.</source>
        <translation>--logs 至少需要一个工位文件夹。</translation>
    </message>
    <message>
        <source>--listen takes ADDRESS:PORT, for example %1.</source>
        <translation>--listen 的格式为 ADDRESS:PORT，例如 %1。</translation>
    </message>
    <message>
        <source>Cannot listen on %1.</source>
        <translation>无法在 %1 上监听。</translation>
    </message>
    <message>
        <source>The folder %1 does not exist.</source>
        <translation>文件夹 %1 不存在。</translation>
    </message>
</context>
<context>
    <name>ConfigFile</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>download_usb.cfg did not exist,we will create a new file!</source>
        <translation>download_usb.cfg 不存在，将新建该文件！</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Error configure file!</source>
        <translation>配置文件错误！</translation>
    </message>
    <message>
        <source>The length of the PSN was not equal to the length of the custum string!</source>
        <translation>PSN长度与自定义字符串长度不一致！</translation>
    </message>
    <message>
        <source>Create configure error!</source>
        <translation>创建配置文件错误！</translation>
    </message>
    <message>
        <source>Write Configure file failed!</source>
        <translation>写配置文件失败！</translation>
    </message>
    <message>
        <source>The configure file %1 could not be read, so the settings were not saved. Repair or replace it and start the tool again.</source>
        <translation>无法读取配置文件 %1，设置未保存。请修复或替换该文件后重新启动工具。</translation>
    </message>
    <message>
        <source>download_usb.cfg is not a regular file of at most %1 MiB!</source>
        <translation>download_usb.cfg 不是不超过 %1 MiB 的普通文件！</translation>
    </message>
</context>
<context>
    <name>DeviceLists</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Error configure file!</source>
        <translation>配置文件错误！</translation>
    </message>
    <message>
        <source>flashlist.cfg did not exist!</source>
        <translation>flashlist.cfg 不存在！</translation>
    </message>
    <message>
        <source>lcdlist.cfg did not exist!</source>
        <translation>lcdlist.cfg 不存在！</translation>
    </message>
</context>
<context>
    <name>DownloadStation</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Failed to get flash info from lod file, we will use the parameters in configure!</source>
        <translation>无法从lod文件读取Flash信息，将使用配置中的参数！</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
</context>
<context>
    <name>FlashLayout</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>The flash you had selected was not existed in our flash list</source>
        <translation>所选Flash不在Flash列表中</translation>
    </message>
</context>
<context>
    <name>HeadlessRunner</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>No USB target was found: no port was started.</source>
        <translation>未找到 USB 目标板：没有端口启动。</translation>
    </message>
    <message>
        <source>No serial port is in use: no port was started.</source>
        <translation>没有启用的串口：没有端口启动。</translation>
    </message>
    <message>
        <source>Summary: finished %1, failed %2%3, stopped %4, elapsed %5 s</source>
        <translation>汇总：完成 %1，失败 %2%3，停止 %4，用时 %5 秒</translation>
    </message>
</context>
<context>
    <name>JobPreparation</name>
    <message>
        <source>[%1] was not exist,please select the correct file!</source>
        <translation>[%1] 不存在，请选择正确的文件！</translation>
    </message>
    <message>
        <source>The lod file has overwrite the calibration sector!</source>
        <translation>lod文件覆盖了校准区！</translation>
    </message>
    <message>
        <source>The lod file has overwrite the factorysetting sector!</source>
        <translation>lod文件覆盖了工厂设置区！</translation>
    </message>
    <message>
        <source>The block at %1 lies outside the flash!</source>
        <translation>地址 %1 处的数据块超出Flash范围！</translation>
    </message>
    <message>
        <source>The block at %1 reaches past the end of the flash!</source>
        <translation>地址 %1 处的数据块超出Flash末尾！</translation>
    </message>
    <message>
        <source>The block at %1 reaches past the 16 MiB the flash programmer can address!</source>
        <translation>地址 %1 处的数据块超出Flash编程程序可寻址的 16 MiB！</translation>
    </message>
    <message>
        <source>The blocks at %1 and %2 overlap!</source>
        <translation>地址 %1 与 %2 处的数据块重叠！</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Checksum of the lod file failed!</source>
        <translation>lod文件校验和错误！</translation>
    </message>
    <message>
        <source>[%1] was not exist,please select the correct flash programmer file!</source>
        <translation>[%1] 不存在，请选择正确的Flash编程程序文件！</translation>
    </message>
    <message>
        <source>The address in cfp file must be equal to the calib address of current flash!</source>
        <translation>cfp文件中的地址必须与当前Flash的校准区地址一致！</translation>
    </message>
    <message>
        <source>You must select at least one content to update!</source>
        <translation>请至少选择一项要更新的内容！</translation>
    </message>
    <message>
        <source>Load ramrun file failed!</source>
        <translation>加载ramrun文件失败！</translation>
    </message>
    <message>
        <source>Load Lod file failed!</source>
        <translation>加载lod文件失败！</translation>
    </message>
    <message>
        <source>Load CFP file failed!</source>
        <translation>加载cfp文件失败！</translation>
    </message>
    <message>
        <source>Load erase file failed!</source>
        <translation>加载擦除文件失败！</translation>
    </message>
    <message>
        <source>You had not loaded a lod file successfully!</source>
        <translation>尚未成功加载lod文件！</translation>
    </message>
    <message>
        <source>[%1] is not a regular file, please select the correct file!</source>
        <translation>[%1] 不是普通文件，请选择正确的文件！</translation>
    </message>
    <message>
        <source>[%1] is larger than any firmware image can be (%2 MiB), please select the correct file!</source>
        <translation>[%1] 超过了固件映像可能的最大大小（%2 MiB），请选择正确的文件！</translation>
    </message>
</context>
<context>
    <name>LinePages</name>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>等待</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载中</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Closed</source>
        <translation>已关闭</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>当前</translation>
    </message>
    <message>
        <source>Yield</source>
        <translation>良率</translation>
    </message>
    <message>
        <source>Trace</source>
        <translation>追溯</translation>
    </message>
    <message>
        <source>No station has reported yet.</source>
        <translation>尚无工位上报。</translation>
    </message>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>Last sign of life</source>
        <translation>最近心跳</translation>
    </message>
    <message>
        <source>Finished today</source>
        <translation>今日完成</translation>
    </message>
    <message>
        <source>Failed today</source>
        <translation>今日失败</translation>
    </message>
    <message>
        <source>Row</source>
        <translation>行</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态文字</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Device time</source>
        <translation>设备用时</translation>
    </message>
    <message>
        <source>The line now</source>
        <translation>产线当前状态</translation>
    </message>
    <message>
        <source>From</source>
        <translation>从</translation>
    </message>
    <message>
        <source>To</source>
        <translation>到</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>Export as CSV</source>
        <translation>导出为 CSV</translation>
    </message>
    <message>
        <source>Mean cycle</source>
        <translation>平均周期</translation>
    </message>
    <message>
        <source>Stations</source>
        <translation>工位</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>工位</translation>
    </message>
    <message>
        <source>Rows</source>
        <translation>各行</translation>
    </message>
    <message>
        <source>fails more than its station</source>
        <translation>失败率明显高于所在工位</translation>
    </message>
    <message>
        <source>Failures</source>
        <translation>失败数</translation>
    </message>
    <message>
        <source>Failures by cause</source>
        <translation>按原因统计的失败</translation>
    </message>
    <message>
        <source>Devices per hour</source>
        <translation>每小时设备数</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>Ended</source>
        <translation>结束</translation>
    </message>
    <message>
        <source>Encrypted UID</source>
        <translation>加密 UID</translation>
    </message>
    <message>
        <source>Firmware file</source>
        <translation>固件文件</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>or a station&apos;s row:</source>
        <translation>或某工位的一行：</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>attempts</source>
        <translation>次尝试</translation>
    </message>
</context>
<context>
    <name>LineQuery</name>
    <message>
        <source>The period&apos;s start %1 is not a day (YYYY-MM-DD) or a time (YYYY-MM-DDThh:mm).</source>
        <translation>时间段的开始 %1 不是日期（YYYY-MM-DD）或时间（YYYY-MM-DDThh:mm）。</translation>
    </message>
    <message>
        <source>The period&apos;s end %1 is not a day (YYYY-MM-DD) or a time (YYYY-MM-DDThh:mm).</source>
        <translation>时间段的结束 %1 不是日期（YYYY-MM-DD）或时间（YYYY-MM-DDThh:mm）。</translation>
    </message>
    <message>
        <source>The period ends before it starts.</source>
        <translation>时间段的结束早于开始。</translation>
    </message>
    <message>
        <source>The period is longer than %1 days.</source>
        <translation>时间段超过 %1 天。</translation>
    </message>
    <message>
        <source>The %1 %2 is not a serial number (up to %3 printable characters without spaces).</source>
        <translation>%1 %2 不是序列号（最多 %3 个不含空格的可打印字符）。</translation>
    </message>
    <message>
        <source>The encrypted UID %1 is not eight hexadecimal digits (0x optional).</source>
        <translation>加密 UID %1 不是八位十六进制数字（可带 0x）。</translation>
    </message>
    <message>
        <source>The station name %1 is longer than %2 characters or holds control characters.</source>
        <translation>工位名称 %1 超过 %2 个字符或含有控制字符。</translation>
    </message>
    <message>
        <source>The row %1 is not a number from 1 to %2.</source>
        <translation>行号 %1 不是 1 到 %2 之间的数字。</translation>
    </message>
    <message>
        <source>Give mbsn=, psn=, uid= or station= to trace.</source>
        <translation>追溯需要给出 mbsn=、psn=、uid= 或 station=。</translation>
    </message>
</context>
<context>
    <name>LogSource</name>
    <message>
        <source>The folder %1 does not exist.</source>
        <translation>文件夹 %1 不存在。</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>无法读取 %1。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>主窗口</translation>
    </message>
    <message>
        <source>&amp;Operations</source>
        <translation>操作(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Manage</source>
        <translation>管理(&amp;M)</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>视图(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Start all</source>
        <translation>全部开始</translation>
    </message>
    <message>
        <source>Stop all</source>
        <translation>全部停止</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>User manual</source>
        <translation>用户手册</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>StatusBar</source>
        <translation>状态栏</translation>
    </message>
    <message>
        <source>ToolBar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <source>User management</source>
        <translation>用户管理</translation>
    </message>
    <message>
        <source>Sleep seconds before start</source>
        <translation>开始前等待秒数</translation>
    </message>
    <message>
        <source>Tarsel download tool v9.00.02</source>
        <translation>Tarsel 下载工具 v9.00.02</translation>
    </message>
    <message>
        <source>Loading the lod file...</source>
        <translation>正在加载lod文件...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Closed</source>
        <translation>已关闭</translation>
    </message>
    <message>
        <source>Port number</source>
        <translation>端口号</translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>Progress (%)</source>
        <translation>进度 (%)</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Times</source>
        <translation>用时</translation>
    </message>
    <message>
        <source>Port %1</source>
        <translation>端口 %1</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Device number</source>
        <translation>设备号</translation>
    </message>
    <message>
        <source>Device %1</source>
        <translation>设备 %1</translation>
    </message>
    <message>
        <source>About Tarsel download tool</source>
        <translation>关于 Tarsel 下载工具</translation>
    </message>
    <message>
        <source>Tarsel download tool(with USB) v8.00.14</source>
        <translation>Tarsel 下载工具（支持USB）v8.00.14</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Pass / Fail</source>
        <translation>通过 / 失败</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>No failures</source>
        <translation>没有失败</translation>
    </message>
    <message>
        <source>Failures by cause:</source>
        <translation>按原因统计的失败：</translation>
    </message>
    <message>
        <source>Passed %1, failed %2, yield %3%, mean cycle time %4 s</source>
        <translation>通过 %1，失败 %2，良率 %3%，平均节拍 %4 秒</translation>
    </message>
    <message>
        <source>Waiting for the stopped ports to end...</source>
        <translation>正在等待已停止的端口结束...</translation>
    </message>
    <message>
        <source>Loading the job and the serial numbers...</source>
        <translation>正在加载作业和序列号...</translation>
    </message>
    <message>
        <source>Closing: waiting for the ports to end...</source>
        <translation>正在关闭：等待端口结束...</translation>
    </message>
    <message>
        <source>Closing: writing the serial-number histories...</source>
        <translation>正在关闭：写入序列号历史文件...</translation>
    </message>
    <message>
        <source>Reading the serial numbers and the serial-number database...</source>
        <translation>正在读取序列号和序列号数据库...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>The serial numbers are still being read from the serial-number database. Start again when the status bar no longer says so.</source>
        <translation>仍在从序列号数据库读取序列号。请在状态栏不再显示该提示后重新开始。</translation>
    </message>
    <message>
        <source>Asking the serial-number database again...</source>
        <translation>正在重新询问序列号数据库...</translation>
    </message>
    <message>
        <source>Last result</source>
        <translation>最近结果</translation>
    </message>
    <message>
        <source>Device %1 (%2)</source>
        <translation>设备 %1 (%2)</translation>
    </message>
    <message>
        <source>Start all: no board was found on the USB bus.</source>
        <translation>全部开始：USB 总线上没有找到板子。</translation>
    </message>
    <message>
        <source>1 board is being programmed. Stop it and quit?</source>
        <translation>1 块板正在下载。停止并退出吗？</translation>
    </message>
    <message>
        <source>%1 boards are being programmed. Stop them and quit?</source>
        <translation>%1 块板正在下载。停止并退出吗？</translation>
    </message>
    <message>
        <source>Stop and quit</source>
        <translation>停止并退出</translation>
    </message>
    <message>
        <source>Setup is locked. Operator password:</source>
        <translation>设置已锁定。操作员密码：</translation>
    </message>
    <message>
        <source>The password is not correct!</source>
        <translation>密码不正确！</translation>
    </message>
    <message>
        <source>The window is closing.</source>
        <translation>窗口正在关闭。</translation>
    </message>
    <message>
        <source>Setup opens only while no port runs: stop all ports first.</source>
        <translation>只有在没有端口运行时才能打开设置：请先停止所有端口。</translation>
    </message>
    <message>
        <source>Used in USB mode only: a serial port starts as soon as its board answers.</source>
        <translation>仅用于 USB 模式：串口在板子应答后立即开始。</translation>
    </message>
    <message>
        <source>%1 is not ticked: tick its box to start it.</source>
        <translation>%1 未勾选：勾选后才能启动。</translation>
    </message>
    <message>
        <source>%1 is already running.</source>
        <translation>%1 已在运行。</translation>
    </message>
    <message>
        <source>Start %1</source>
        <translation>开始 %1</translation>
    </message>
    <message>
        <source>Stop %1</source>
        <translation>停止 %1</translation>
    </message>
    <message>
        <source>%1 is not running.</source>
        <translation>%1 没有运行。</translation>
    </message>
    <message>
        <source>The user manual %1 cannot be read.</source>
        <translation>无法读取用户手册 %1。</translation>
    </message>
</context>
<context>
    <name>PasswordDlg</name>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Old password:</source>
        <translation>旧密码：</translation>
    </message>
    <message>
        <source>New password:</source>
        <translation>新密码：</translation>
    </message>
    <message>
        <source>Confirm:</source>
        <translation>确认密码：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>PostgresLedger</name>
    <message>
        <source>The station is closing.</source>
        <translation>工位正在关闭。</translation>
    </message>
    <message>
        <source>Another process uses the station name %1 on this database: give each station a name of its own.</source>
        <translation>此数据库上已有另一个进程使用工位名称 %1：请为每个工位设置各自的名称。</translation>
    </message>
    <message>
        <source>The serial-number database address must not hold a password: put it in ~/.pgpass (or the file PGPASSFILE names) on this station.</source>
        <translation>序列号数据库地址中不得包含密码：请把密码写入本工位的 ~/.pgpass（或 PGPASSFILE 指定的文件）。</translation>
    </message>
    <message>
        <source>The serial-number database address %1 has a parameter this tool does not pass on: %2.</source>
        <translation>序列号数据库地址 %1 含有本工具不会传递的参数：%2。</translation>
    </message>
    <message>
        <source>The database holds a newer ledger (version %1) than this tool knows (%2).</source>
        <translation>数据库中的序列号账本版本（%1）比本工具支持的版本（%2）新。</translation>
    </message>
    <message>
        <source>The serial-number database %1 cannot be used: %2</source>
        <translation>无法使用序列号数据库 %1：%2</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>The serial-number database address %1 is not a PostgreSQL connection address (postgresql://... or key=value words).</source>
        <translation>序列号数据库地址 %1 不是 PostgreSQL 连接地址（postgresql://... 或 key=value 形式）。</translation>
    </message>
    <message>
        <source>The database holds no serial-number ledger: create it once with &quot;tarsel-download --ledger-init URI&quot; as a role that may create tables.</source>
        <translation>该数据库中没有序列号台账：请使用可以建表的角色运行一次 &quot;tarsel-download --ledger-init URI&quot; 来创建。</translation>
    </message>
    <message>
        <source>The database holds an older serial-number ledger (version %1): upgrade it once with &quot;tarsel-download --ledger-init URI&quot;.</source>
        <translation>该数据库中的序列号台账版本较旧（版本 %1）：请运行一次 &quot;tarsel-download --ledger-init URI&quot; 进行升级。</translation>
    </message>
    <message>
        <source>Created the serial-number ledger (version %1).</source>
        <translation>已创建序列号台账（版本 %1）。</translation>
    </message>
    <message>
        <source>Upgraded the serial-number ledger from version %1 to %2.</source>
        <translation>已将序列号台账从版本 %1 升级到 %2。</translation>
    </message>
    <message>
        <source>The serial-number ledger is at version %1 already.</source>
        <translation>序列号台账已是版本 %1。</translation>
    </message>
</context>
<context>
    <name>QDownloadThread</name>
    <message>
        <source>Init uart port failed!</source>
        <translation>初始化串口失败！</translation>
    </message>
    <message>
        <source>Open uart port failed!</source>
        <translation>打开串口失败！</translation>
    </message>
    <message>
        <source>Uart port was not found!</source>
        <translation>找不到串口！</translation>
    </message>
    <message>
        <source>Lock the XCPU failed!</source>
        <translation>锁定XCPU失败！</translation>
    </message>
    <message>
        <source>Enter host mode failed!</source>
        <translation>进入Host模式失败！</translation>
    </message>
    <message>
        <source>Read Chip ID error!</source>
        <translation>读取芯片ID错误！</translation>
    </message>
    <message>
        <source>Load ramrun failed!</source>
        <translation>加载ramrun失败！</translation>
    </message>
    <message>
        <source>Read RF data error!</source>
        <translation>读取RF数据错误！</translation>
    </message>
    <message>
        <source>Had not been calibrated or calibration data was destroied!</source>
        <translation>未校准或校准数据已损坏！</translation>
    </message>
    <message>
        <source>Read RF CRC error!</source>
        <translation>读取RF CRC错误！</translation>
    </message>
    <message>
        <source>Check RF CRC failed!</source>
        <translation>RF CRC校验失败！</translation>
    </message>
</context>
<context>
    <name>QDownloadUsbThread</name>
    <message>
        <source>Open USB device failed!</source>
        <translation>打开USB设备失败！</translation>
    </message>
    <message>
        <source>Read Chip ID error!</source>
        <translation>读取芯片ID错误！</translation>
    </message>
    <message>
        <source>Load ramrun error!</source>
        <translation>加载Flash编程程序错误！</translation>
    </message>
</context>
<context>
    <name>QDownloadWorker</name>
    <message>
        <source>Closed</source>
        <translation>已关闭</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>空闲</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>下载中...</translation>
    </message>
    <message>
        <source>Finished!</source>
        <translation>完成！</translation>
    </message>
    <message>
        <source>Base address was not matched!</source>
        <translation>基地址不匹配！</translation>
    </message>
    <message>
        <source>%1 file was not existed!</source>
        <translation>%1 文件不存在！</translation>
    </message>
    <message>
        <source>Get UID failed!</source>
        <translation>读取UID失败！</translation>
    </message>
    <message>
        <source>Read factory setting data failed!</source>
        <translation>读取工厂设置数据失败！</translation>
    </message>
    <message>
        <source>Check the former worksite flag failed!</source>
        <translation>上一工位标志检查失败！</translation>
    </message>
    <message>
        <source>Read audio data from target failed!</source>
        <translation>从目标板读取音频数据失败！</translation>
    </message>
    <message>
        <source>Read RF data from target failed!</source>
        <translation>从目标板读取RF数据失败！</translation>
    </message>
    <message>
        <source>Read other data from target failed!</source>
        <translation>从目标板读取其他数据失败！</translation>
    </message>
    <message>
        <source>Read Other data from target failed!</source>
        <translation>从目标板读取其他数据失败！</translation>
    </message>
    <message>
        <source>Can&apos;t update the History MBSN file!</source>
        <translation>无法更新MBSN历史文件！</translation>
    </message>
    <message>
        <source>Can&apos;t update the History phone SN file!</source>
        <translation>无法更新整机SN(PSN)历史文件！</translation>
    </message>
    <message>
        <source>Can&apos;t update the MBSN reservation file!</source>
        <translation>无法更新MBSN预留文件！</translation>
    </message>
    <message>
        <source>Can&apos;t update the phone SN reservation file!</source>
        <translation>无法更新整机SN(PSN)预留文件！</translation>
    </message>
    <message>
        <source>No MBSN left in the pool!</source>
        <translation>号码池中已无可用的主板SN(MBSN)！</translation>
    </message>
    <message>
        <source>No PSN left in the pool!</source>
        <translation>号码池中已无可用的整机SN(PSN)！</translation>
    </message>
    <message>
        <source>Verify flash failed!</source>
        <translation>Flash校验失败！</translation>
    </message>
    <message>
        <source>Magic number error!</source>
        <translation>Magic number错误！</translation>
    </message>
    <message>
        <source>Fast programmer file failed!</source>
        <translation>Flash编程程序运行失败！</translation>
    </message>
    <message>
        <source>Can&apos;t write the production log!</source>
        <translation>无法写入生产记录！</translation>
    </message>
    <message>
        <source>Lost the serial-number database!</source>
        <translation>与序列号数据库的连接已断开！</translation>
    </message>
    <message>
        <source>Calib RF CRC failed!</source>
        <translation>校准区RF CRC校验失败！</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>QPasswordDlg</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The password is not correct!</source>
        <translation>密码不正确！</translation>
    </message>
    <message>
        <source>The new password is not confirmed correctly!</source>
        <translation>两次输入的新密码不一致！</translation>
    </message>
    <message>
        <source>The new password can not be empty!</source>
        <translation>新密码不能为空！</translation>
    </message>
</context>
<context>
    <name>QSetupDialog</name>
    <message>
        <source>Port number</source>
        <translation>端口号</translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>Baud rate(bps)</source>
        <translation>波特率(bps)</translation>
    </message>
    <message>
        <source>Port %1</source>
        <translation>端口 %1</translation>
    </message>
    <message>
        <source>Port status</source>
        <translation>端口状态</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>USB device %1</source>
        <translation>USB设备 %1</translation>
    </message>
    <message>
        <source>The 1st worksite</source>
        <translation>第1工位</translation>
    </message>
    <message>
        <source>The 2nd worksite</source>
        <translation>第2工位</translation>
    </message>
    <message>
        <source>The 3rd worksite</source>
        <translation>第3工位</translation>
    </message>
    <message>
        <source>The 4th worksite</source>
        <translation>第4工位</translation>
    </message>
    <message>
        <source>The 5th worksite</source>
        <translation>第5工位</translation>
    </message>
    <message>
        <source>The 6th worksite</source>
        <translation>第6工位</translation>
    </message>
    <message>
        <source>Normal mode</source>
        <translation>正常模式</translation>
    </message>
    <message>
        <source>Auto dial mode</source>
        <translation>自动拨号模式</translation>
    </message>
    <message>
        <source>Auto reply mode</source>
        <translation>自动应答模式</translation>
    </message>
    <message>
        <source>Auto test mode</source>
        <translation>自动测试模式</translation>
    </message>
    <message>
        <source>Cfp files (*.cfp);;Lod files (*.lod)</source>
        <translation>cfp文件 (*.cfp);;lod文件 (*.lod)</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Failed to get flash info from lod file,you must set the flash parameters manual!</source>
        <translation>无法从lod文件读取Flash信息，请手动设置Flash参数！</translation>
    </message>
    <message>
        <source>Lod files (*.lod);;Cfp files (*.cfp)</source>
        <translation>lod文件 (*.lod);;cfp文件 (*.cfp)</translation>
    </message>
    <message>
        <source>Excel files (*.xls)</source>
        <translation>Excel文件 (*.xls)</translation>
    </message>
    <message>
        <source>Serial Port can not repeat.</source>
        <translation>串口不能重复。</translation>
    </message>
    <message>
        <source>Program file can not be empty.</source>
        <translation>程序文件不能为空。</translation>
    </message>
    <message>
        <source>Accessional file can not be empty.</source>
        <translation>附加文件不能为空。</translation>
    </message>
    <message>
        <source>Check last worksite flag can not be empty.</source>
        <translation>检查上一工位标志不能为空。</translation>
    </message>
    <message>
        <source>Set current worksite flag can not be empty.</source>
        <translation>设置当前工位标志不能为空。</translation>
    </message>
    <message>
        <source>Set check flag can not be empty.</source>
        <translation>设置检查标志不能为空。</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Lod file must not be empty!</source>
        <translation>lod文件不能为空！</translation>
    </message>
    <message>
        <source>[%1] is not exist!</source>
        <translation>[%1] 不存在！</translation>
    </message>
    <message>
        <source>Update file must not be empty!</source>
        <translation>更新文件不能为空！</translation>
    </message>
    <message>
        <source>You must select at least on content to be updated!</source>
        <translation>请至少选择一项要更新的内容！</translation>
    </message>
    <message>
        <source>You must select a LCD ID!</source>
        <translation>请选择一个LCD ID！</translation>
    </message>
    <message>
        <source>The length of Init or Mask code of MBSN error!</source>
        <translation>MBSN的初始号或掩码长度错误！</translation>
    </message>
    <message>
        <source>The length of Init or Mask code of PSN error!</source>
        <translation>PSN的初始号或掩码长度错误！</translation>
    </message>
    <message>
        <source>MBSN&apos;s max limited number must be digits.</source>
        <translation>MBSN的最大数量必须为数字。</translation>
    </message>
    <message>
        <source>PSN&apos;s max limited number must be digits.</source>
        <translation>PSN的最大数量必须为数字。</translation>
    </message>
    <message>
        <source>MBSN&apos;s max limited number can&apos;t exceed 100000</source>
        <translation>MBSN的最大数量不能超过100000</translation>
    </message>
    <message>
        <source>PSN&apos;s max limited number can&apos;t exceed 100000</source>
        <translation>PSN的最大数量不能超过100000</translation>
    </message>
    <message>
        <source>MBSN&apos;s initial number must be digits or letters and consist of %1 characters.</source>
        <translation>MBSN的初始号必须由数字或字母组成，共 %1 个字符。</translation>
    </message>
    <message>
        <source>PSN&apos;s initial number must be digits or letters and consist of %1 characters.</source>
        <translation>PSN的初始号必须由数字或字母组成，共 %1 个字符。</translation>
    </message>
    <message>
        <source>MBSN&apos;s mask is invalid.</source>
        <translation>MBSN的掩码无效。</translation>
    </message>
    <message>
        <source>PSN&apos;s mask is invalid.</source>
        <translation>PSN的掩码无效。</translation>
    </message>
    <message>
        <source>MBSN&apos;s initial number and Mask should match</source>
        <translation>MBSN的初始号与掩码应一致</translation>
    </message>
    <message>
        <source>PSN&apos;s initial number and Mask should match</source>
        <translation>PSN的初始号与掩码应一致</translation>
    </message>
    <message>
        <source>MBSN&apos;s custom-made characters must be digitals</source>
        <translation>MBSN的自定义字符必须为数字</translation>
    </message>
    <message>
        <source>PSN&apos;s custom-made characters must be digitals</source>
        <translation>PSN的自定义字符必须为数字</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Operator password:</source>
        <translation>操作员密码：</translation>
    </message>
    <message>
        <source>The password is not correct!</source>
        <translation>密码不正确！</translation>
    </message>
</context>
<context>
    <name>SerialNumberPool</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Can&apos;t update the History MBSN file!</source>
        <translation>无法更新MBSN历史文件！</translation>
    </message>
    <message>
        <source>Can&apos;t update the History phone SN file!</source>
        <translation>无法更新整机SN(PSN)历史文件！</translation>
    </message>
    <message>
        <source>Import MBSN from excel file failed!</source>
        <translation>从Excel文件导入MBSN失败！</translation>
    </message>
    <message>
        <source>Import PSN from excel file failed!</source>
        <translation>从Excel文件导入PSN失败！</translation>
    </message>
    <message>
        <source>Custom MBSN failed!</source>
        <translation>自定义MBSN失败！</translation>
    </message>
    <message>
        <source>Custom PSN failed!</source>
        <translation>自定义PSN失败！</translation>
    </message>
    <message>
        <source>The custom part of MBSN must be digits or letters!</source>
        <translation>MBSN的自定义部分必须为数字或字母！</translation>
    </message>
    <message>
        <source>The custom part of PSN must be digits or letters!</source>
        <translation>PSN的自定义部分必须为数字或字母！</translation>
    </message>
    <message>
        <source>%1 pool: empty</source>
        <translation>%1 号码池：空</translation>
    </message>
    <message>
        <source>%1 pool: %2 numbers, first %3, last %4</source>
        <translation>%1 号码池：%2 个号码，首个 %3，末个 %4</translation>
    </message>
    <message>
        <source>Numbers that appeared more than once in the sheet: %1. Each went into the pool once.</source>
        <translation>表格中重复出现的号码：%1 个。每个号码只加入号码池一次。</translation>
    </message>
    <message>
        <source>Rows left out: %1, the first of them row %2. Their numbers cannot be written into a device as they are (%3 printable ASCII characters, a number format the workbook makes known).</source>
        <translation>未导入的行：%1 行，第一行为第 %2 行。这些号码无法原样写入设备（须为 %3 个可打印 ASCII 字符，且单元格的数字格式可确定）。</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>%1: not a regular file of at most %2 MiB, no serial number of it is issued!</source>
        <translation>%1：不是不超过 %2 MiB 的普通文件，不发放该类序列号！</translation>
    </message>
    <message>
        <source>%1 cannot be read, no serial number of it is issued!</source>
        <translation>无法读取 %1，不发放其中任何序列号！</translation>
    </message>
</context>
<context>
    <name>SetupDialog</name>
    <message>
        <source>Setup</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>Port setting</source>
        <translation>端口设置</translation>
    </message>
    <message>
        <source>Host port</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>USB port</source>
        <translation>USB端口</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Download files</source>
        <translation>下载文件</translation>
    </message>
    <message>
        <source>Program file</source>
        <translation>程序文件</translation>
    </message>
    <message>
        <source>Browse&gt;&gt;</source>
        <translation>浏览&gt;&gt;</translation>
    </message>
    <message>
        <source>Update calibration paramters</source>
        <translation>更新校准参数</translation>
    </message>
    <message>
        <source>Audio data</source>
        <translation>音频数据</translation>
    </message>
    <message>
        <source>RF data</source>
        <translation>RF数据</translation>
    </message>
    <message>
        <source>GPADC</source>
        <translation>GPADC</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Accessional file</source>
        <translation>附加文件</translation>
    </message>
    <message>
        <source>LCD Setting</source>
        <translation>LCD设置</translation>
    </message>
    <message>
        <source>LCD Type:</source>
        <translation>LCD类型：</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>Flash Type</source>
        <translation>Flash类型</translation>
    </message>
    <message>
        <source>Erase setting</source>
        <translation>擦除设置</translation>
    </message>
    <message>
        <source>Erase user date sector</source>
        <translation>擦除用户数据区</translation>
    </message>
    <message>
        <source>Erase factory setting sector</source>
        <translation>擦除工厂设置区</translation>
    </message>
    <message>
        <source>Erase calibration sector</source>
        <translation>擦除校准区</translation>
    </message>
    <message>
        <source>Erase full flash</source>
        <translation>擦除整片Flash</translation>
    </message>
    <message>
        <source>Set flag</source>
        <translation>设置标志</translation>
    </message>
    <message>
        <source>Flag options</source>
        <translation>标志选项</translation>
    </message>
    <message>
        <source>Check the calibration status</source>
        <translation>检查校准状态</translation>
    </message>
    <message>
        <source>Check last worksite flag</source>
        <translation>检查上一工位标志</translation>
    </message>
    <message>
        <source>Set current worksite flag</source>
        <translation>设置当前工位标志</translation>
    </message>
    <message>
        <source>Set power on mode flag</source>
        <translation>设置开机模式标志</translation>
    </message>
    <message>
        <source>Write SN</source>
        <translation>写SN</translation>
    </message>
    <message>
        <source>Motherboard SN</source>
        <translation>主板SN(MBSN)</translation>
    </message>
    <message>
        <source>From data file</source>
        <translation>从数据文件</translation>
    </message>
    <message>
        <source>Custom number</source>
        <translation>自定义号码</translation>
    </message>
    <message>
        <source>Initial number</source>
        <translation>初始号</translation>
    </message>
    <message>
        <source>Mask</source>
        <translation>掩码</translation>
    </message>
    <message>
        <source>Max limited number</source>
        <translation>最大数量</translation>
    </message>
    <message>
        <source>Phone SN</source>
        <translation>整机SN(PSN)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Shared serial-number database</source>
        <translation>共享序列号数据库</translation>
    </message>
    <message>
        <source>Database address (empty: this station&apos;s history files)</source>
        <translation>数据库地址（留空：使用本工位的历史文件）</translation>
    </message>
    <message>
        <source>postgresql://host/database</source>
        <translation>postgresql://host/database</translation>
    </message>
    <message>
        <source>Station name (empty: the host name)</source>
        <translation>工位名称（留空：使用主机名）</translation>
    </message>
    <message>
        <source>Ask for the password before Setup opens</source>
        <translation>打开设置前要求输入密码</translation>
    </message>
</context>
<context>
    <name>SpreadsheetImport</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>The source file does not exist!</source>
        <translation>源文件不存在！</translation>
    </message>
    <message>
        <source>The excel file can&apos;t be read! It must be an unprotected Excel 97-2003 workbook (.xls).</source>
        <translation>无法读取Excel文件！文件必须是未加保护的Excel 97-2003工作簿(.xls)。</translation>
    </message>
    <message>
        <source>Create a excel object failed!</source>
        <translation>创建Excel对象失败！</translation>
    </message>
    <message>
        <source>Not find the string sheet in the excel file!</source>
        <translation>Excel文件中找不到该工作表！</translation>
    </message>
    <message>
        <source>Empty file or the format of file is error!</source>
        <translation>文件为空或文件格式错误！</translation>
    </message>
    <message>
        <source>Read excel file error!</source>
        <translation>读取Excel文件错误！</translation>
    </message>
</context>
<context>
    <name>StartupCheck</name>
    <message>
        <source>Start all would refuse: %1</source>
        <translation>“全部开始”将被拒绝：%1</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Failed to get flash info from lod file, we will use the parameters in configure!</source>
        <translation>无法从lod文件读取Flash信息，将使用配置中的参数！</translation>
    </message>
    <message>
        <source>read</source>
        <translation>已读取</translation>
    </message>
    <message>
        <source>not read</source>
        <translation>未读取</translation>
    </message>
    <message>
        <source>Application directory: %1</source>
        <translation>应用程序目录：%1</translation>
    </message>
    <message>
        <source>Settings file: %1 (%2)</source>
        <translation>设置文件：%1（%2）</translation>
    </message>
    <message>
        <source>Mode: %1</source>
        <translation>模式：%1</translation>
    </message>
    <message>
        <source>USB</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>serial ports</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>Serial ports:</source>
        <translation>串口：</translation>
    </message>
    <message>
        <source>used</source>
        <translation>使用</translation>
    </message>
    <message>
        <source>not used</source>
        <translation>未使用</translation>
    </message>
    <message>
        <source>Flash type: %1</source>
        <translation>Flash类型：%1</translation>
    </message>
    <message>
        <source>Download file: %1</source>
        <translation>下载文件：%1</translation>
    </message>
    <message>
        <source>Update file: %1 (%2)</source>
        <translation>更新文件：%1（%2）</translation>
    </message>
    <message>
        <source>Flash list: %1/cfg/flashlist.cfg (%2), entries: %3</source>
        <translation>Flash列表：%1/cfg/flashlist.cfg（%2），条目：%3</translation>
    </message>
    <message>
        <source>LCD list: %1/cfg/lcdlist.cfg (%2), entries: %3</source>
        <translation>LCD列表：%1/cfg/lcdlist.cfg（%2），条目：%3</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>no</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Flash layout (%1): flash base %2, calibration %3 size %4, factory %5 size %6</source>
        <translation>Flash布局（%1）：Flash基地址 %2，校准区 %3 大小 %4，工厂设置区 %5 大小 %6</translation>
    </message>
    <message>
        <source>from the lod header</source>
        <translation>来自lod文件头</translation>
    </message>
    <message>
        <source>from the flash list</source>
        <translation>来自Flash列表</translation>
    </message>
    <message>
        <source>Checksum of the lod file: %1</source>
        <translation>lod文件校验和：%1</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>正确</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Flash programmer: %1</source>
        <translation>Flash编程程序：%1</translation>
    </message>
    <message>
        <source>Job: ramrun load failed %1, firmware load failed %2, calibration file failed %3, erase load failed %4, firmware is calibration file %5, erase image loaded %6</source>
        <translation>任务：ramrun加载失败 %1，固件加载失败 %2，校准文件失败 %3，擦除文件加载失败 %4，固件为校准文件 %5，擦除镜像已加载 %6</translation>
    </message>
    <message>
        <source>Job image: %1 blocks, %2 words, %3 flash programmer sections</source>
        <translation>任务镜像：%1 个数据块，%2 个字，%3 个Flash编程程序段</translation>
    </message>
    <message>
        <source>Serial-number ledger: the history files of this station</source>
        <translation>序列号账本：本工位的历史文件</translation>
    </message>
    <message>
        <source>Serial-number ledger: %1, station %2 (%3)</source>
        <translation>序列号账本：%1，工位 %2（%3）</translation>
    </message>
    <message>
        <source>reachable</source>
        <translation>可连接</translation>
    </message>
    <message>
        <source>not reachable</source>
        <translation>无法连接</translation>
    </message>
    <message>
        <source>  %1: %2 used, %3 reserved</source>
        <translation>  %1：已用 %2 个，已预留 %3 个</translation>
    </message>
    <message>
        <source>  server limits: statement %1, lock wait %2, idle transaction %3</source>
        <translation>  服务器限时：语句 %1，锁等待 %2，空闲事务 %3</translation>
    </message>
    <message>
        <source>The USB bus cannot be read: %1</source>
        <translation>无法读取 USB 总线：%1</translation>
    </message>
    <message>
        <source>USB bus: %1 devices</source>
        <translation>USB 总线：%1 个设备</translation>
    </message>
    <message>
        <source>Serial port %1 (%2) does not exist on this PC.</source>
        <translation>串口 %1 (%2) 在这台电脑上不存在。</translation>
    </message>
    <message>
        <source>Serial port %1 (%2) cannot be opened: no read and write access.</source>
        <translation>串口 %1 (%2) 无法打开：没有读写权限。</translation>
    </message>
    <message>
        <source>Firmware file: %1 is missing</source>
        <translation>固件文件：%1 不存在</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>You have already run an application.</source>
        <translation>程序已在运行。</translation>
    </message>
    <message>
        <source> (simulated targets)</source>
        <translation>（模拟目标板）</translation>
    </message>
</context>
</TS>
