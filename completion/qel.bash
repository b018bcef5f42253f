# bash completion for qel: commands, their options, the agents of the
# home for the commands that take one, and the files of an agent's worktree
# for those that take paths (the program lists both itself, reading the same
# QEL_HOME). Installed where bash-completion loads it on demand;
# `source <(qel completion bash)` loads it by hand.

# Prints the agents' ids, one a line; nothing when the home is missing.
_qel_agents() {
  "$1" completion agents 2>/dev/null
}

# Offers the files of the worktree of the agent $2 that begin with $3;
# readline quotes what the shell would split.
_qel_paths() {
  local path
  COMPREPLY=()
  compopt -o filenames 2>/dev/null
  while IFS= read -r path; do
    [[ $path == "$3"* ]] && COMPREPLY+=("$path")
  done < <("$1" completion paths --agent "$2" 2>/dev/null)
}

_qel() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]} command= subcommand= run_options= word i
  # How many words follow the command, and whether "--" was one: the paths
  # of show and restore follow the agent and the revision, diff's the "--".
  local count=0 marker=
  # The words before the cursor that name the command and the subcommand.
  # Options are passed over wherever they stand, and so are the values of
  # those that take one, in both forms: "--color always", and "--color=always",
  # which readline splits into three words (--color, = and always).
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -n | --max-count | --color | --since | --until | --machine)
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then ((i += 2)); else ((i++)); fi
        ;;
      --now | -q | --quiet) run_options=1 ;;
      --) marker=1 ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=$word
        else
          ((count++))
          [[ -z $subcommand ]] && subcommand=$word
        fi
        ;;
    esac
  done

  # --color=WHEN comes as three words: --color, = and WHEN.
  if [[ $prev == --color || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --color) ]]; then
    mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur")
    return
  fi
  # A count, a time or a machine's name: nothing to offer.
  case $prev in -n | --max-count | --since | --until | --machine) return ;; esac
  [[ $prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == @(--max-count|--since|--until|--machine) ]] && return

  # The options of the program go after the commands that run something too.
  local global="--color --utc" words=
  case $command in
    "")
      if [[ $cur == -* ]]; then
        words="--help --version $global"
      else
        words="status sync doctor log show diff restore help completion"
      fi
      ;;
    status | doctor) words="--json --help $global" ;;
    sync)
      if [[ $subcommand == enable || $subcommand == disable ]]; then
        [[ $cur == -* ]] && words="--help"
      elif [[ $subcommand == background ]]; then
        if [[ $cur == -* ]]; then words="--help"; else words="on off"; fi
      elif [[ $cur == -* ]]; then
        words="--now --quiet -q --help $global"
      elif [[ -z $subcommand && -z $run_options ]]; then
        words="enable disable background $(_qel_agents "$program")"
      else
        words=$(_qel_agents "$program")
      fi
      ;;
    log)
      if [[ $cur == -* ]]; then
        words="--long -v --json --no-pager -n --max-count --since --until --machine --help $global"
      elif [[ -z $subcommand ]]; then
        words=$(_qel_agents "$program")
      fi
      ;;
    show | diff | restore)
      # The agent first, the revision the user's to type, then paths.
      if [[ -n $subcommand && ($command == show && $count == 2 || $command == restore && $count -ge 2 ||
        $command == diff && -n $marker) ]]; then
        _qel_paths "$program" "$subcommand" "$cur"
        return
      elif [[ $cur == -* ]]; then
        case $command in
          diff) words="--json --no-pager" ;;
          restore) words="--dry-run -n --json" ;;
        esac
        words="$words --help $global"
      elif [[ -z $subcommand ]]; then
        words=$(_qel_agents "$program")
      fi
      ;;
    help)
      if [[ -z $subcommand ]]; then
        words="status sync doctor log show diff restore help completion"
      elif [[ $subcommand == sync ]]; then
        words="enable disable background"
      fi
      ;;
    completion) [[ -z $subcommand ]] && words="bash zsh fish" ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}

complete -F _qel qel
