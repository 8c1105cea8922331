# bash completion for zandolex-cli
_zandolex_cli() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --image)
            _filedir '@(png|jpg|jpeg|bmp|gif|tif|tiff|webp|ico|PNG|JPG|JPEG|BMP|GIF|TIF|TIFF|WEBP|ICO)'
            return ;;
        --output-dir | --base)
            _filedir -d
            return ;;
        --font)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(fc-list : family 2>/dev/null | tr ',' '\n' | sort -u)" -- "$cur"))
            return ;;
        --mode)
            COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9 10' -- "$cur"))
            return ;;
        --position)
            COMPREPLY=($(compgen -W 'top-left top top-right right bottom-right bottom bottom-left left center random' -- "$cur"))
            return ;;
        --preset | --save-preset)
            local dir=${XDG_CONFIG_HOME:-$HOME/.config}/zandolex/presets names=""
            [[ -d $dir ]] && names=$(cd "$dir" && compgen -G '*.ini' | sed 's/\.ini$//')
            COMPREPLY=($(compgen -W "$names" -- "$cur"))
            [[ $cur == */* || $cur == *.ini ]] && _filedir ini
            return ;;
        --rotate-flip)
            COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7' -- "$cur"))
            return ;;
        --format)
            COMPREPLY=($(compgen -W 'png jpeg webp' -- "$cur"))
            return ;;
        --on-conflict)
            COMPREPLY=($(compgen -W 'overwrite skip rename' -- "$cur"))
            return ;;
        --style)
            local prefix=""
            [[ $cur == *,* ]] && prefix=${cur%,*},
            COMPREPLY=($(compgen -P "$prefix" -W 'regular bold italic underline strikeout' -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return ;;
        --text | --size | --color | --alpha | --opacity | --hint | --x | --y | --scale | --repeat | \
        --jobs | -j | --quality | -q | --background | --suffix | --name | --max-size)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        # The options come from the program's own --help, so new ones complete without an edit.
        # Qt lists the one-letter options as -x and -y; --x and --y work as well.
        COMPREPLY=($(compgen -W '$(_parse_help "$1" --help) --x --y' -- "$cur"))
        return
    fi
    _filedir
}
complete -F _zandolex_cli zandolex-cli
