# bash completion for Velmar's command-line tools: can-frame-player,
# sim-host, read-driving-inputs, record-sample, record-plot and velmar-relay.

# Completes "--name=value" and the word after an option that takes a value:
# files for paths, nothing for numbers and names.
_velmar_value() {  # $1: the option, $2: what of it is typed
    case $1 in
    --out|--trace|--csv|--png|-o|--config|-c|--profile)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$2")) ;;
    --device)
        COMPREPLY=($(compgen -W "socketcan: virtualcan:tcp://127.0.0.1:40001/can0 peakcan: tinycan:" -- "$2"))
        compopt -o nospace 2>/dev/null ;;
    --interface|-i)
        local names=$(ls /sys/class/net 2>/dev/null)
        COMPREPLY=($(compgen -W "$names" -- "$2")) ;;
    --reliability)
        COMPREPLY=($(compgen -W "best-effort reliable" -- "$2")) ;;
    *)
        COMPREPLY=() ;;
    esac
}

# $1: options that take a value, $2: those that take none; operands are files.
_velmar_options() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    # bash splits "--out=fi" into "--out" "=" "fi" (while "=" is a word break).
    if [[ $cur == --*=* ]]; then
        _velmar_value "${cur%%=*}" "${cur#*=}"
        return
    fi
    if [[ $cur == = && $prev == --* ]]; then
        _velmar_value "$prev" ""
        return
    fi
    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        _velmar_value "${COMP_WORDS[COMP_CWORD-2]}" "$cur"
        return
    fi
    if [[ " $1 " == *" $prev "* ]]; then
        _velmar_value "$prev" "$cur"
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$1 $2 --help --version" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

_velmar_can_frame_player() {
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "play synth capture decode dbc profile help --help --version" -- "${COMP_WORDS[1]}"))
        return
    fi
    case ${COMP_WORDS[1]} in
    play) _velmar_options "--device --seconds --bitrate --data-bitrate" "--fast --loop --strict" ;;
    synth) _velmar_options "--device --out --seconds --bitrate --data-bitrate" "--loop" ;;
    capture) _velmar_options "--device --out --seconds --count --bitrate --data-bitrate" "--listen-only" ;;
    decode) _velmar_options "--out --profile" "--choices" ;;
    dbc) _velmar_options "--message" "" ;;
    profile) _velmar_options "" "" ;;
    *) COMPREPLY=() ;;
    esac
}

_velmar_sim_host() { _velmar_options "--rate --trace --csv --png --until -D --define" ""; }
_velmar_read_driving_inputs() { _velmar_options "--watch --count" "--check"; }
_velmar_record_sample() { _velmar_options "-s --start -n --lines" ""; }
_velmar_record_plot() { _velmar_options "-o -t -s --session --profile" "--table --all"; }

# The one operand is the mode; the rest as any tool's options.
_velmar_velmar_relay() {
    local valued="-d --domain -t --topic -p --peers -i --interface --deadline-ms --reliability -c --config"
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} w
    if [[ $cur != -* && $cur != = && $prev != = && " $valued " != *" $prev "* ]]; then
        for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
            [[ $w == send || $w == receive ]] && { COMPREPLY=(); return; }
        done
        COMPREPLY=($(compgen -W "send receive" -- "$cur"))
        return
    fi
    _velmar_options "$valued" ""
}

complete -F _velmar_can_frame_player can-frame-player
complete -F _velmar_sim_host sim-host
complete -F _velmar_read_driving_inputs read-driving-inputs
complete -F _velmar_record_sample record-sample
complete -F _velmar_record_plot record-plot
complete -F _velmar_velmar_relay velmar-relay
