<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>ZandolexV1.0   by：Tivernak      使用说明：拖放图片到列表框（支持批量）</source>
        <translation>ZandolexV1.0   by: Tivernak      How to use: drop pictures on the list (many at once)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>信息：</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>文字水印</source>
        <translation>Text mark</translation>
    </message>
    <message>
        <source>图片水印</source>
        <translation>Image mark</translation>
    </message>
    <message>
        <source>内容：</source>
        <translation>Text:</translation>
    </message>
    <message>
        <source>路径：</source>
        <translation>Path:</translation>
    </message>
    <message>
        <source>水印设置…</source>
        <translation>Mark settings…</translation>
    </message>
    <message>
        <source>输出文件夹：</source>
        <translation>Output folder: </translation>
    </message>
    <message>
        <source>打开文件夹</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>无法打开文件夹：</source>
        <translation>Cannot open the folder: </translation>
    </message>
    <message>
        <source>移除所选</source>
        <translation>Remove Selected</translation>
    </message>
    <message>
        <source>清空列表</source>
        <translation>Clear List</translation>
    </message>
    <message>
        <source>打开所在文件夹</source>
        <translation>Open Containing Folder</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>stopping</translation>
    </message>
    <message>
        <source>剩%1秒</source>
        <translation>%1 s left</translation>
    </message>
    <message>
        <source>剩%1分</source>
        <translation>%1 min left</translation>
    </message>
    <message>
        <source>拖放图片到这里，或按 Ctrl+O 添加</source>
        <translation>Drop pictures here, or press Ctrl+O</translation>
    </message>
    <message>
        <source>图片</source>
        <translation>Pictures</translation>
    </message>
    <message>
        <source>添加图片…</source>
        <translation>Add Pictures…</translation>
    </message>
    <message>
        <source>添加文件夹…</source>
        <translation>Add Folder…</translation>
    </message>
    <message>
        <source>添加图片</source>
        <translation>Add Pictures</translation>
    </message>
    <message>
        <source>所有文件</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>添加文件夹</source>
        <translation>Add Folder</translation>
    </message>
</context>
<context>
    <name>MarkSettingsDialog</name>
    <message>
        <source>水印设置</source>
        <translation>Mark settings</translation>
    </message>
    <message>
        <source>内容：</source>
        <translation>Text:</translation>
    </message>
    <message>
        <source>字体：</source>
        <translation>Font:</translation>
    </message>
    <message>
        <source>像素</source>
        <translation>px</translation>
    </message>
    <message>
        <source>% 图片短边</source>
        <translation>% of shorter side</translation>
    </message>
    <message>
        <source>大小：</source>
        <translation>Size:</translation>
    </message>
    <message>
        <source>不透明度：</source>
        <translation>Opacity:</translation>
    </message>
    <message>
        <source>颜色：</source>
        <translation>Colour:</translation>
    </message>
    <message>
        <source>粗体</source>
        <translation>Bold</translation>
    </message>
    <message>
        <source>斜体</source>
        <translation>Italic</translation>
    </message>
    <message>
        <source>下划线</source>
        <translation>Underline</translation>
    </message>
    <message>
        <source>样式：</source>
        <translation>Style:</translation>
    </message>
    <message>
        <source>描边</source>
        <translation>Outline</translation>
    </message>
    <message>
        <source>阴影</source>
        <translation>Shadow</translation>
    </message>
    <message>
        <source>效果：</source>
        <translation>Effects:</translation>
    </message>
    <message>
        <source>文字水印</source>
        <translation>Text mark</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>路径：</source>
        <translation>Path:</translation>
    </message>
    <message>
        <source>水印自身大小</source>
        <translation>of its own size</translation>
    </message>
    <message>
        <source>图片宽度</source>
        <translation>of the picture&apos;s width</translation>
    </message>
    <message>
        <source>不旋转</source>
        <translation>Not turned</translation>
    </message>
    <message>
        <source>顺时针 90°</source>
        <translation>90° clockwise</translation>
    </message>
    <message>
        <source>180°</source>
        <translation>180°</translation>
    </message>
    <message>
        <source>顺时针 270°</source>
        <translation>270° clockwise</translation>
    </message>
    <message>
        <source>水平镜像</source>
        <translation>Mirrored left to right</translation>
    </message>
    <message>
        <source>顺时针 90° 并水平镜像</source>
        <translation>90° clockwise, mirrored</translation>
    </message>
    <message>
        <source>垂直镜像</source>
        <translation>Mirrored top to bottom</translation>
    </message>
    <message>
        <source>顺时针 270° 并水平镜像</source>
        <translation>270° clockwise, mirrored</translation>
    </message>
    <message>
        <source>旋转：</source>
        <translation>Turn:</translation>
    </message>
    <message>
        <source>图片水印</source>
        <translation>Image mark</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>自由 (x, y)</source>
        <translation>Free (x, y)</translation>
    </message>
    <message>
        <source>随机</source>
        <translation>Random</translation>
    </message>
    <message>
        <source>边距：</source>
        <translation>Margin:</translation>
    </message>
    <message>
        <source>平铺</source>
        <translation>Tile</translation>
    </message>
    <message>
        <source>间距：</source>
        <translation>Spacing:</translation>
    </message>
    <message>
        <source>角度：</source>
        <translation>Angle:</translation>
    </message>
    <message>
        <source>恢复默认</source>
        <translation>Restore defaults</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>预览：</source>
        <translation>Preview:</translation>
    </message>
    <message>
        <source>示例图片</source>
        <translation>Sample picture</translation>
    </message>
    <message>
        <source>没有可显示的结果</source>
        <translation>Nothing to show</translation>
    </message>
    <message>
        <source>文字颜色</source>
        <translation>Text colour</translation>
    </message>
    <message>
        <source>选择水印图片</source>
        <translation>Choose the watermark picture</translation>
    </message>
    <message>
        <source>图片 (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff *.webp);;所有文件 (*)</source>
        <translation>Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff *.webp);;All files (*)</translation>
    </message>
    <message>
        <source>例如 © 2026 张三</source>
        <translation>e.g. © 2026 Jane Doe</translation>
    </message>
    <message>
        <source>填充字段</source>
        <translation>Fields</translation>
    </message>
    <message>
        <source>有不认识的字段或落单的花括号（花括号本身写作 {{ 和 }}）</source>
        <translation>An unknown field or a brace that opens or closes none (a brace itself is written {{ or }})</translation>
    </message>
    <message>
        <source>为每张图片填入 {name} {n} {count} {date} {make} {model} {lens} {f} {exposure} {iso} {focal} {artist} {copyright} {width} {height}；{lens|无镜头} 为缺省文字；Shift+回车或 \n 换行，{{ }} 为花括号</source>
        <translation>Filled for each picture: {name} {n} {count} {date} {make} {model} {lens} {f} {exposure} {iso} {focal} {artist} {copyright} {width} {height}; {lens|no lens} gives a text when a value is missing; Shift+Return or \n starts a new line, {{ }} are braces</translation>
    </message>
    <message>
        <source>左上角</source>
        <translation>Top left</translation>
    </message>
    <message>
        <source>上边中间</source>
        <translation>Top centre</translation>
    </message>
    <message>
        <source>右上角</source>
        <translation>Top right</translation>
    </message>
    <message>
        <source>右边中间</source>
        <translation>Right middle</translation>
    </message>
    <message>
        <source>右下角</source>
        <translation>Bottom right</translation>
    </message>
    <message>
        <source>下边中间</source>
        <translation>Bottom centre</translation>
    </message>
    <message>
        <source>左下角</source>
        <translation>Bottom left</translation>
    </message>
    <message>
        <source>左边中间</source>
        <translation>Left middle</translation>
    </message>
    <message>
        <source>正中</source>
        <translation>Centre</translation>
    </message>
    <message>
        <source>输入内容后显示预览</source>
        <translation>Type the text to see the preview</translation>
    </message>
    <message>
        <source>选择水印图片后显示预览</source>
        <translation>Choose the watermark picture to see the preview</translation>
    </message>
    <message>
        <source>描边颜色</source>
        <translation>Outline colour</translation>
    </message>
    <message>
        <source>100 %</source>
        <translation>100 %</translation>
    </message>
    <message>
        <source>按原尺寸显示水印周围</source>
        <translation>Show the part around the mark at its actual size</translation>
    </message>
    <message>
        <source>没有安装“%1”，也没有替代字体：运行不会生成文件</source>
        <translation>“%1” is not installed and nothing stands in for it: a run will write nothing</translation>
    </message>
    <message>
        <source>没有安装“%1”，绘制时使用“%2”</source>
        <translation>“%1” is not installed; drawn with “%2”</translation>
    </message>
    <message>
        <source>复制为命令</source>
        <translation>Copy as command</translation>
    </message>
    <message>
        <source>把这些设置写成 zandolex-cli 命令复制到剪贴板，在后面加上要处理的图片</source>
        <translation>Copies these settings as a zandolex-cli command; add the pictures to mark after it</translation>
    </message>
    <message>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>PNG 数据，扩展名 .jpg（默认）</source>
        <translation>PNG data named .jpg (default)</translation>
    </message>
    <message>
        <source>JPEG 中透明部分下面的颜色</source>
        <translation>The colour under transparent parts in JPEG</translation>
    </message>
    <message>
        <source>质量：</source>
        <translation>Quality:</translation>
    </message>
    <message>
        <source>背景：</source>
        <translation>Background:</translation>
    </message>
    <message>
        <source>格式：</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>保留元数据（EXIF、XMP、IPTC）</source>
        <translation>Keep metadata (EXIF, XMP, IPTC)</translation>
    </message>
    <message>
        <source>去掉位置信息</source>
        <translation>Leave out the location</translation>
    </message>
    <message>
        <source>默认：“水印生成”文件夹</source>
        <translation>Default: the usual output folder</translation>
    </message>
    <message>
        <source>文件夹：</source>
        <translation>Folder:</translation>
    </message>
    <message>
        <source>原文件名</source>
        <translation>Source&apos;s name</translation>
    </message>
    <message>
        <source>加后缀</source>
        <translation>Add a suffix</translation>
    </message>
    <message>
        <source>模板</source>
        <translation>Template</translation>
    </message>
    <message>
        <source>模板中可用：{name} 原文件名，{ext} 原扩展名，{parent} 所在文件夹名，{n} 序号</source>
        <translation>In a template: {name} the source&apos;s name, {ext} its extension, {parent} its folder&apos;s name, {n} its number</translation>
    </message>
    <message>
        <source>跳过</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>另起新名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>覆盖</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <source>重名时：</source>
        <translation>If taken:</translation>
    </message>
    <message>
        <source>文件名：</source>
        <translation>Names:</translation>
    </message>
    <message>
        <source>请填写后缀</source>
        <translation>Type the suffix</translation>
    </message>
    <message>
        <source>请填写模板</source>
        <translation>Type the template</translation>
    </message>
    <message>
        <source>文件名里不能有“/”：输出都放在输出文件夹里</source>
        <translation>A name cannot hold “/”: outputs stay in the output folder</translation>
    </message>
    <message>
        <source>模板只认识 {name}、{ext}、{n} 和 {parent}</source>
        <translation>A template knows only {name}, {ext}, {n} and {parent}</translation>
    </message>
    <message>
        <source>选择输出文件夹</source>
        <translation>Choose the output folder</translation>
    </message>
    <message>
        <source>JPEG 背景颜色</source>
        <translation>JPEG background colour</translation>
    </message>
    <message>
        <source>已复制</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>保存在 %1 中，zandolex-cli --preset 名称 也能使用</source>
        <translation>Kept in %1; zandolex-cli --preset NAME uses them too</translation>
    </message>
    <message>
        <source>载入</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>保存为…</source>
        <translation>Save as…</translation>
    </message>
    <message>
        <source>重命名…</source>
        <translation>Rename…</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>预设：</source>
        <translation>Preset:</translation>
    </message>
    <message>
        <source>预设名称：</source>
        <translation>Preset name:</translation>
    </message>
    <message>
        <source>预设</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>预设名称不能含有“/”，也不能以 .ini 结尾。</source>
        <translation>A preset&apos;s name cannot hold “/” or end in .ini.</translation>
    </message>
    <message>
        <source>无法载入预设：%1</source>
        <translation>Cannot load the preset: %1</translation>
    </message>
    <message>
        <source>保存预设</source>
        <translation>Save preset</translation>
    </message>
    <message>
        <source>预设“%1”已存在，要替换它吗？</source>
        <translation>The preset “%1” exists. Replace it?</translation>
    </message>
    <message>
        <source>无法保存预设：%1</source>
        <translation>Cannot save the preset: %1</translation>
    </message>
    <message>
        <source>重命名预设</source>
        <translation>Rename preset</translation>
    </message>
    <message>
        <source>预设“%1”已存在。</source>
        <translation>The preset “%1” exists.</translation>
    </message>
    <message>
        <source>无法重命名预设：%1</source>
        <translation>Cannot rename the preset: %1</translation>
    </message>
    <message>
        <source>删除预设“%1”？</source>
        <translation>Delete the preset “%1”?</translation>
    </message>
    <message>
        <source>无法删除预设：%1</source>
        <translation>Cannot delete the preset: %1</translation>
    </message>
    <message>
        <source>（没有预设）</source>
        <translation>(no presets)</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>any</translation>
    </message>
    <message>
        <source>以内（只缩小，不放大）</source>
        <translation>at most (smaller only, never enlarged)</translation>
    </message>
    <message>
        <source>尺寸：</source>
        <translation>Size:</translation>
    </message>
</context>
<context>
    <name>RunBatch</name>
    <message>
        <source>文件或文件夹不存在</source>
        <translation>no such file or folder</translation>
    </message>
    <message>
        <source>没有权限</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>操作不被允许</source>
        <translation>operation not permitted</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <source>超出磁盘配额</source>
        <translation>disk quota exceeded</translation>
    </message>
    <message>
        <source>文件名过长</source>
        <translation>file name too long</translation>
    </message>
    <message>
        <source>只读文件系统</source>
        <translation>read-only file system</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>is a folder</translation>
    </message>
    <message>
        <source>路径中有一部分不是文件夹</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>符号链接层数过多</source>
        <translation>too many levels of symbolic links</translation>
    </message>
    <message>
        <source>输入输出错误</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>打开的文件过多</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>文件过大</source>
        <translation>file too large</translation>
    </message>
    <message>
        <source>不在同一个文件系统上</source>
        <translation>not on the same file system</translation>
    </message>
    <message>
        <source>设备或资源忙</source>
        <translation>device or resource busy</translation>
    </message>
    <message>
        <source>无效的参数</source>
        <translation>invalid argument</translation>
    </message>
    <message>
        <source>没有数据</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>无法读取</source>
        <translation>cannot read</translation>
    </message>
    <message>
        <source>无法写入</source>
        <translation>cannot write</translation>
    </message>
    <message>
        <source>输出文件是只读的</source>
        <translation>the output file is read-only</translation>
    </message>
    <message>
        <source>输出会覆盖源文件</source>
        <translation>the output would replace a source</translation>
    </message>
    <message>
        <source>未选择水印</source>
        <translation>no watermark chosen</translation>
    </message>
    <message>
        <source>不是图片</source>
        <translation>not a picture</translation>
    </message>
    <message>
        <source>图片已损坏</source>
        <translation>damaged picture</translation>
    </message>
    <message>
        <source>空文件</source>
        <translation>empty file</translation>
    </message>
    <message>
        <source>无法编码</source>
        <translation>cannot encode</translation>
    </message>
    <message>
        <source>图像功能未启动</source>
        <translation>imaging not started</translation>
    </message>
    <message>
        <source>（空）</source>
        <translation>(empty)</translation>
    </message>
    <message>
        <source>第 %1 行 %2：%3</source>
        <translation>Row %1 %2: %3</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>程序所在的文件夹无法写入，输出保存在：%1</source>
        <translation>The program&apos;s folder cannot be written; the outputs are in: %1</translation>
    </message>
    <message>
        <source>%1 个文件没有生成输出：</source>
        <translation>%1 file(s) gave no output:</translation>
    </message>
    <message>
        <source>%1 个输出被本次运行中后面同名的文件覆盖：</source>
        <translation>%1 output(s) replaced by a later file of the same name in this run:</translation>
    </message>
    <message>
        <source>……另有 %1 个</source>
        <translation>… and %1 more</translation>
    </message>
    <message>
        <source>找不到字体“%1”（需要安装 Noto Serif CJK SC 或 AR PL UMing CN），没有生成任何文件。</source>
        <translation>Font &quot;%1&quot; not found (install Noto Serif CJK SC or AR PL UMing CN); no file was written.</translation>
    </message>
    <message>
        <source>找不到字体“%1”，没有生成任何文件。</source>
        <translation>Font &quot;%1&quot; not found; no file was written.</translation>
    </message>
    <message>
        <source>水印图片“%1”无法使用（%2），没有生成带图片水印的文件。</source>
        <translation>The watermark picture &quot;%1&quot; cannot be used (%2); no file with a picture mark was written.</translation>
    </message>
    <message>
        <source>已停止：已处理 %1 行，共 %2 行</source>
        <translation>Stopped: %1 of %2 rows done</translation>
    </message>
    <message>
        <source>已加水印 %1 张，%2 个失败</source>
        <translation>Marked %1, %2 failed</translation>
    </message>
    <message>
        <source>第 %1 行 %2：%3 帧（页）中的第一帧</source>
        <translation>Row %1 %2: the first of %3 frames (pages)</translation>
    </message>
    <message>
        <source>%1 个文件有多帧或多页，只为第一帧加了水印：</source>
        <translation>%1 files have several frames or pages; only the first was marked:</translation>
    </message>
    <message>
        <source>输出文件已存在</source>
        <translation>the output exists</translation>
    </message>
    <message>
        <source>同名输出已由前面的行写入</source>
        <translation>an earlier row wrote an output of that name</translation>
    </message>
    <message>
        <source>%1 个文件因输出文件名已被占用而跳过：</source>
        <translation>%1 files skipped because their output&apos;s name was taken:</translation>
    </message>
    <message>
        <source>无法写入输出文件夹“%1”（%2），没有生成任何文件。</source>
        <translation>Cannot write into the output folder “%1” (%2); no file was written.</translation>
    </message>
    <message>
        <source>文件名模板给这个文件的名字是空的</source>
        <translation>the name template gives this file an empty name</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>用法：zandolex [图片或文件夹…]
打开加水印的窗口。命名的图片列入文件列表，文件夹带入其中的图片，如同拖放到列表上。

  --help     显示本帮助并退出
  --version  显示版本并退出
  --         其后的参数都是文件名

在脚本中批量加水印请用 zandolex-cli（zandolex-cli --help）。
</source>
        <translation>Usage: zandolex [PICTURE-OR-FOLDER…]
Opens the watermarking window. Named pictures are listed, and a folder brings the pictures
inside it, as if they had been dropped on the list.

  --help     show this help and exit
  --version  show the version and exit
  --         every argument after it is a file name

To watermark a batch from a script, use zandolex-cli (zandolex-cli --help).
</translation>
    </message>
</context>
</TS>
