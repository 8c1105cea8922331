#!/usr/bin/env python3
"""Reads deploy/indexed-job.yaml as Kubernetes would (a YAML parser, no cluster) and checks
what every pod relies on: a ReadWriteMany claim for the volume all pods share, an Indexed Job
whose completions, parallelism and the N of --shard auto/N agree, retries per index with a
pod failure policy by exit status (1 fails the index, 2 the Job, 3 is retried), a non-root
user with an fsGroup, a first step that writes the list NUL-separated and makes the reports'
folder, the main step reading that list with --null and --base, and the image the
Containerfile's header builds.

    job_shape.py deploy/indexed-job.yaml Containerfile
"""
import re
import sys

import yaml

problems = []


def need(ok, what):
    if not ok:
        problems.append(what)
    return ok


def option(args, name):
    return args[args.index(name) + 1] if name in args[:-1] else None


def main(job_path, containerfile):
    docs = [d for d in yaml.safe_load_all(open(job_path)) if d]
    jobs = [d for d in docs if d.get("kind") == "Job"]
    if not need(len(jobs) == 1, "one Job in the file"):
        return
    job = jobs[0]
    body = job["spec"]
    pod = body["template"]["spec"]
    claim_name = next((v["persistentVolumeClaim"]["claimName"] for v in pod.get("volumes", [])
                       if "persistentVolumeClaim" in v), None)
    claims = [d for d in docs if d.get("kind") == "PersistentVolumeClaim"
              and d["metadata"]["name"] == claim_name]
    if need(claims, f"the claim {claim_name} the pods mount, in the file"):
        need("ReadWriteMany" in claims[0]["spec"].get("accessModes", []),
             "the shared claim is ReadWriteMany")

    need(body.get("completionMode") == "Indexed", "completionMode: Indexed")
    n = body.get("completions")
    need(body.get("parallelism") == n, "parallelism equal to completions")
    need(isinstance(body.get("backoffLimitPerIndex"), int), "backoffLimitPerIndex")
    need(isinstance(body.get("maxFailedIndexes"), int)
         and 0 <= body["maxFailedIndexes"] <= (n or 0), "maxFailedIndexes, at most completions")
    need("backoffLimit" not in body, "no Job-wide backoffLimit beside the per-index one")
    need(pod.get("restartPolicy") == "Never", "restartPolicy: Never (a pod failure policy needs it)")

    actions = {}
    for rule in body.get("podFailurePolicy", {}).get("rules", []):
        codes = rule.get("onExitCodes")
        if codes:
            need(codes.get("containerName") == "mark" and codes.get("operator") == "In",
                 f"exit-code rule for the container mark with In: {rule}")
            for code in codes.get("values", []):
                actions[code] = rule["action"]
    need(actions.get(1) == "FailIndex", "exit 1 (some files failed) fails the index")
    need(actions.get(2) == "FailJob", "exit 2 (usage) fails the Job")
    need(actions.get(3, "Count") == "Count", "exit 3 (nothing could be done) is retried")

    ctx = pod.get("securityContext", {})
    need(ctx.get("runAsNonRoot") is True, "runAsNonRoot")
    need(isinstance(ctx.get("runAsUser"), int) and ctx["runAsUser"] > 0, "a numeric runAsUser")
    need(isinstance(ctx.get("fsGroup"), int), "fsGroup")

    init = " ".join(" ".join(c.get("command", []) + c.get("args", []))
                    for c in pod.get("initContainers", []))
    need("-print0" in init, "the list written NUL-separated (find -print0)")
    need(re.search(r"mkdir -p [^\n]*/data/reports", init), "the reports' folder made")

    mark = [c for c in pod["containers"] if c["name"] == "mark"]
    if not need(len(mark) == 1, "a container named mark"):
        return
    mark = mark[0]
    args = mark["args"]
    need(option(args, "--shard") == f"auto/{n}", f"--shard auto/{n}, as completions")
    need("--null" in args or "-0" in args, "the list read NUL-separated")
    need(option(args, "--files-from") is not None and option(args, "--files-from") in init,
         "the list the first step writes is the one read")
    need(option(args, "--base") == "/data/in", "--base /data/in")
    need("--skip-existing" in args, "--skip-existing")
    report = option(args, "--report") or ""
    need(report.startswith("/data/reports/") and "$(JOB_COMPLETION_INDEX)" in report,
         "a report per index under /data/reports")
    names = {e["name"] for e in mark.get("env", [])}
    need("JOB_COMPLETION_INDEX" in names, "JOB_COMPLETION_INDEX named for $(...)")

    built = re.search(r"^#\s+podman build -t (\S+) -f Containerfile", open(containerfile).read(),
                      re.M)
    if need(built, "the Containerfile's header builds a named image"):
        for c in pod["containers"] + pod.get("initContainers", []):
            need(c["image"] == built.group(1),
                 f"{c['name']} runs {c['image']}, the Containerfile builds {built.group(1)}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
    for p in problems:
        print(f"FAIL: {sys.argv[1]}: {p}")
    if not problems:
        print(f"{sys.argv[1]}: the Job's shape holds")
    sys.exit(1 if problems else 0)
