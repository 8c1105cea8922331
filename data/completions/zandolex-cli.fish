# fish completion for zandolex-cli
complete -c zandolex-cli -s h -l help -d 'Show the help'
complete -c zandolex-cli -s v -l version -d 'Show the version'
complete -c zandolex-cli -l text -x -d 'Text watermark'
complete -c zandolex-cli -l fields -d 'Fill {make} {f} {exposure}... in the text for each picture'
complete -c zandolex-cli -l image -r -F -d 'Picture watermark'
complete -c zandolex-cli -l output-dir -x -a '(__fish_complete_directories)' -d 'Output folder'
complete -c zandolex-cli -l font -x -a '(fc-list : family 2>/dev/null | string split , | sort -u)' -d 'Font face'
complete -c zandolex-cli -l size -x -d 'Em size in pixels'
complete -c zandolex-cli -l color -x -d 'Text colour RRGGBB'
complete -c zandolex-cli -l alpha -x -d 'Text opacity 0-255'
complete -c zandolex-cli -l style -x -a 'regular bold italic underline strikeout' -d 'Text style'
complete -c zandolex-cli -l hint -x -d 'Text rendering hint'
complete -c zandolex-cli -l x -x -d 'Left of the text or watermark'
complete -c zandolex-cli -l y -x -d 'Top of the text or watermark'
complete -c zandolex-cli -l mode -x -a '0\t"at --x, --y" 1\ttop-left 2\t"top centre" 3\ttop-right 4\t"right middle" 5\tbottom-right 6\t"bottom centre" 7\tbottom-left 8\t"left middle" 9\tcentre 10\t"random anchors"' -d 'Placement'
complete -c zandolex-cli -l position -x -a 'top-left top top-right right bottom-right bottom bottom-left left center random' -d 'Placement by name'
complete -c zandolex-cli -l preset -r -a '(for f in (set -q XDG_CONFIG_HOME; and echo $XDG_CONFIG_HOME; or echo ~/.config)/zandolex/presets/*.ini; string replace -r ".*/(.*)\\.ini\$" "\$1" -- $f; end)' -d 'Start from a preset'
complete -c zandolex-cli -l scale -x -d 'Watermark size in percent'
complete -c zandolex-cli -l repeat -x -d 'Copies in mode 10'
complete -c zandolex-cli -l rotate-flip -x -a '0\t"as it is" 1\t"quarter turn clockwise" 2\t"half turn" 3\t"quarter turn anticlockwise" 4\tmirrored 5\t"quarter turn clockwise, mirrored" 6\t"half turn, mirrored" 7\t"quarter turn anticlockwise, mirrored"' -d 'Turn or mirror'
complete -c zandolex-cli -s j -l jobs -x -d 'Files marked at once'
complete -c zandolex-cli -l format -x -a 'png jpeg webp' -d 'Output format'
complete -c zandolex-cli -s q -l quality -x -d 'JPEG or WebP quality 1-100'
complete -c zandolex-cli -l background -x -d 'Colour under transparency in JPEG'
complete -c zandolex-cli -l max-size -x -d 'Fit each picture within WxH (Wx, xH) before marking'
complete -c zandolex-cli -l suffix -x -d 'Add a text to each output name'
complete -c zandolex-cli -l name -x -d 'Name outputs by a template: {name} {ext} {n} {parent}'
complete -c zandolex-cli -l on-conflict -x -a 'overwrite\t"replace it (default)" skip\t"skip the file" rename\t"write name (2).jpg"' -d 'When an output name is taken'
complete -c zandolex-cli -s r -l recursive -d 'Read folders all the way down, mirror their tree'
# Options added later still complete, from the program's own --help.
set -l __zx_known help version text fields image output-dir font size color alpha style hint x y \
    mode position preset scale repeat rotate-flip jobs format quality background suffix name on-conflict recursive \
    max-size
for option in (zandolex-cli --help 2>/dev/null | string match -r -g -- '^\s+(?:-\w, )?--([a-z][a-z-]*)')
    contains -- $option $__zx_known; or complete -c zandolex-cli -l $option
end
