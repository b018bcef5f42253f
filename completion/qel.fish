# fish completion for qel: commands, their options, the agents of the
# home for the commands that take one, and the files of an agent's worktree
# for those that take paths (the program lists both itself, reading the same
# QEL_HOME). Installed in fish's vendor_completions.d;
# `qel completion fish | source` loads it by hand.

# The agents' ids, one a line; nothing when the home is missing.
function __qel_agents
    set -l program (commandline -opc)[1]
    $program completion agents 2>/dev/null
end

# Where the line stands after show, diff or restore: the command, how many
# words that are no options follow it, whether "--" was one, and the agent
# (the first of them), on one line.
function __qel_position
    set -l command
    set -l count 0
    set -l marker 0
    set -l agent
    set -l skip 0
    for token in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
        else if test "$token" = --color
            set skip 1
        else if test "$token" = --
            set marker 1
        else if string match -q -- '-*' $token
            continue
        else if test -z "$command"
            set command $token
        else
            set count (math $count + 1)
            test -z "$agent"; and set agent $token
        end
    end
    echo $command $count $marker $agent
end

# Whether the agent comes next.
function __qel_wants_agent
    set -l at (string split ' ' (__qel_position))
    contains -- $at[1] show diff restore; and test $at[2] = 0
end

# The files of the agent's worktree, where show, restore or diff (after
# "--") take paths.
function __qel_paths
    set -l at (string split ' ' (__qel_position))
    switch $at[1]
        case show
            test $at[2] = 2; or return
        case restore
            test $at[2] -ge 2; or return
        case diff
            test $at[3] = 1; or return
        case '*'
            return
    end
    set -l program (commandline -opc)[1]
    $program completion paths --agent $at[4] 2>/dev/null
end

set -l commands status sync doctor log show diff restore help completion
set -l no_command "not __fish_seen_subcommand_from $commands"
set -l sync_agents "__fish_seen_subcommand_from sync; and not __fish_seen_subcommand_from enable disable background"
# enable, disable and background take none of the options of a sync run.
set -l sync_commands "$sync_agents; and not __fish_contains_opt -s q now quiet"

complete -c qel -f
complete -c qel -s h -l help -d 'Print the help and exit'
complete -c qel -n $no_command -l version -d 'Print the version and exit'
# The options of the program go after the commands that run something too.
set -l takes_global "$no_command; or __fish_seen_subcommand_from status doctor log show diff restore; or $sync_agents"
complete -c qel -n $takes_global -l color -x -a 'auto always never' -d 'When to colour the output'
complete -c qel -n $takes_global -l utc -d 'Show times in UTC'

complete -c qel -n $no_command -a status -d 'The home, the sync, every agent and project'
complete -c qel -n $no_command -a sync -d "Sync agents' branches to the remote now"
complete -c qel -n $no_command -a doctor -d 'Check git, the home, the settings, the repositories'
complete -c qel -n $no_command -a log -d "An agent's commits with where each was made"
complete -c qel -n $no_command -a show -d "An agent's file as it was at a revision"
complete -c qel -n $no_command -a diff -d "What changed in an agent's files"
complete -c qel -n $no_command -a restore -d "Bring an agent's files back to a revision, as a new commit"
complete -c qel -n $no_command -a help -d 'Print the help of qel or of a command'
complete -c qel -n $no_command -a completion -d 'Print a shell completion script'

complete -c qel -n '__fish_seen_subcommand_from status doctor' -l json -d 'Print JSON'

complete -c qel -n $sync_commands -a 'enable' -d 'Turn sync on with the remote URL'
complete -c qel -n $sync_commands -a 'disable' -d 'Turn sync off'
complete -c qel -n $sync_commands -a 'background' -d 'Sync in the background (on) or after each commit (off)'
complete -c qel -n '__fish_seen_subcommand_from sync; and __fish_seen_subcommand_from background' -a 'on off'
complete -c qel -n $sync_agents -a '(__qel_agents)' -d 'Agent'
complete -c qel -n $sync_agents -l now -d 'Sync even while a back-off after failures holds'
complete -c qel -n $sync_agents -s q -l quiet -d 'Print only problems'

complete -c qel -n '__fish_seen_subcommand_from log' -a '(__qel_agents)' -d 'Agent'
complete -c qel -n '__fish_seen_subcommand_from log' -s v -l long -d 'A second line per commit: time, work context'
complete -c qel -n '__fish_seen_subcommand_from log' -l json -d 'Print JSON'
complete -c qel -n '__fish_seen_subcommand_from log' -l no-pager -d 'Do not page the output'
complete -c qel -n '__fish_seen_subcommand_from log' -s n -l max-count -x -d 'How many commits, newest first'
complete -c qel -n '__fish_seen_subcommand_from log' -l since -x -d 'Only commits made at or after a time'
complete -c qel -n '__fish_seen_subcommand_from log' -l until -x -d 'Only commits made at or before a time'
complete -c qel -n '__fish_seen_subcommand_from log' -l machine -x -d 'Only commits made on a machine'

# The agent, the revision (the user's to type), then paths.
complete -c qel -n __qel_wants_agent -a '(__qel_agents)' -d 'Agent'
complete -c qel -n '__fish_seen_subcommand_from show diff restore' -a '(__qel_paths)' -d 'File'
complete -c qel -n '__fish_seen_subcommand_from diff' -l json -d 'Print the changed files as JSON'
complete -c qel -n '__fish_seen_subcommand_from diff' -l no-pager -d 'Do not page the output'
complete -c qel -n '__fish_seen_subcommand_from restore' -s n -l dry-run -d 'Say what would change, change nothing'
complete -c qel -n '__fish_seen_subcommand_from restore' -l json -d 'Print JSON'

complete -c qel -n '__fish_seen_subcommand_from help; and not __fish_seen_subcommand_from sync' -a "$commands"
complete -c qel -n '__fish_seen_subcommand_from help; and __fish_seen_subcommand_from sync' -a 'enable disable background'
complete -c qel -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'
