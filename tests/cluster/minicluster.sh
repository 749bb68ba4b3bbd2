#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the tests: munged and slurmctld and slurmd with
# a configuration generated in a folder of their own, on loopback ports nobody else uses.
# Source it, then:
#   cluster_start DIR   starts everything with its files under DIR (2 CPUs declared); exports
#                       SLURM_CONF so that sbatch, squeue and scancel talk to it
#   cluster_stop        stops the daemons it started (by their process ids) and removes DIR
# Needs root, munge and slurm-wlm.

cluster_dir=""
cluster_pids=()

# A TCP port on loopback that nobody listens on now.
cluster_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

cluster_start() {
  cluster_dir=$1
  local d=$cluster_dir
  mkdir -p "$d/munge" "$d/state" "$d/spool" "$d/log"
  chmod 700 "$d/munge"
  # A key of our own: the machine's key (if any) stays untouched.
  dd if=/dev/urandom of="$d/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$d/munge/munge.key"
  munged --force --key-file="$d/munge/munge.key" --socket="$d/munge/munge.socket" \
    --pid-file="$d/munge/munged.pid" --log-file="$d/log/munged.log" \
    --seed-file="$d/munge/munged.seed" || return 1
  for _ in $(seq 50); do [ -s "$d/munge/munged.pid" ] && break; sleep 0.1; done
  cluster_pids+=("$(cat "$d/munge/munged.pid")")

  local ctld_port slurmd_port
  ctld_port=$(cluster_free_port)
  slurmd_port=$(cluster_free_port)
  local host
  host=$(hostname -s)
  cat >"$d/slurm.conf" <<CONF
ClusterName=vctest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
KillWait=5
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=2048 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$d/slurm.conf
  slurmctld -f "$d/slurm.conf" -i || return 1
  for _ in $(seq 100); do [ -s "$d/slurmctld.pid" ] && break; sleep 0.1; done
  cluster_pids+=("$(cat "$d/slurmctld.pid")")
  slurmd -f "$d/slurm.conf" || return 1
  for _ in $(seq 100); do [ -s "$d/slurmd.pid" ] && break; sleep 0.1; done
  cluster_pids+=("$(cat "$d/slurmd.pid")")
  # Ready when the node takes jobs.
  for _ in $(seq 300); do
    if sinfo -h -o '%T' 2>/dev/null | grep -qx idle; then return 0; fi
    sleep 0.1
  done
  echo "minicluster: the node never became idle" >&2
  return 1
}

cluster_stop() {
  [ -n "$cluster_dir" ] || return 0
  if [ -n "${SLURM_CONF:-}" ]; then scancel --user=root >/dev/null 2>&1 || true; fi
  local pid
  # The daemons in the reverse order of their start: slurmd, slurmctld, munged.
  for ((i = ${#cluster_pids[@]} - 1; i >= 0; i--)); do
    pid=${cluster_pids[i]}
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "${cluster_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  cluster_pids=()
  rm -rf "$cluster_dir"
  cluster_dir=""
}
