# bash completion for orvanel                                        -*- shell-script -*-

_orvanel()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "-h --help --version" -- "$cur"))
}
complete -F _orvanel orvanel
