# bash completion for orvanel-run                                    -*- shell-script -*-
# Options, and the names of profiles, saved commands (and folders and tags) that `orvanel-run --list --tsv` gives.

# The names of one kind of item, one per line. `--list --tsv` prints KIND<TAB>NAME<TAB>details..., with tab,
# newline, carriage return and backslash inside a field written \t, \n, \r and \\: lines of other kinds and the
# fields after the name are skipped, so kinds and columns added later change nothing here.
_orvanel_run_names()
{
    local program=$1 wanted=$2 kind name rest
    while IFS=$'\t' read -r kind name rest; do
        [[ $kind == "$wanted" ]] && printf '%b\n' "$name"
    done < <("$program" --list --tsv 2>/dev/null)
}

_orvanel_run()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits --option=value at the '=': the value is then a word of its own, or "" right after the '='.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    local program=$1
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}

    COMPREPLY=()
    local kind= list=
    # --put LOCAL REMOTE and --get REMOTE LOCALDIR: the local side is a file or folder here, the remote one is
    # only known to the server.
    local before=
    ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD - 2]}
    if [[ $prev == --put || $before == --get ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return 0
    fi
    [[ $prev == --get || $before == --put ]] && return 0

    case $prev in
        --hosts) kind=profile list=, ;;
        --jump | --ssh | --ssh-command) kind=profile ;;
        --command) kind=command ;;
        --group) kind=folder ;;
        --tag) kind=tag ;;
        --exec | --parallel | --timeout | --host | --grep | --since | --show | --mode)
            return 0 # a value only the user knows
            ;;
        --color)
            COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
            return 0
            ;;
    esac
    if [[ -n $kind ]]; then
        # A comma-separated list completes its last part; what is before it stays as typed.
        local done= part=${cur#[\'\"]}
        if [[ -n $list && $part == *,* ]]; then
            done=${part%,*},
            part=${part##*,}
        fi
        local name
        while IFS= read -r name; do
            [[ -n $name && $name == "$part"* ]] && COMPREPLY+=("$done$(printf '%q' "$name")")
        done < <(_orvanel_run_names "$program" "$kind")
        return 0
    fi

    local options="--hosts --group --tag --command --exec --put --get --mode --skip-same --overwrite --parallel
        --timeout --jump --json --trust-new --fail-fast --no-history --color --list --tsv --history --host --grep --failed --since --show --ssh --ssh-command -h --help
        --version"
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _orvanel_run orvanel-run
