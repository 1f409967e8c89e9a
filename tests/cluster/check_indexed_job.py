"""The Kubernetes manifest, field by field: what cannot be run here is at least what it must say."""
import re
import sys

import yaml


def check(manifest_path):
    documents = list(yaml.safe_load_all(open(manifest_path)))
    kinds = {document["kind"]: document for document in documents}
    job = kinds["Job"]
    spec = job["spec"]
    pod = spec["template"]["spec"]
    container = pod["containers"][0]
    environment = {variable["name"]: variable.get("value") for variable in container.get("env", [])}
    problems = []

    def expect(condition, what):
        if not condition:
            problems.append(what)

    expect(job["apiVersion"] == "batch/v1", "a batch/v1 Job")
    expect(spec["completionMode"] == "Indexed", "an Indexed Job")
    expect(str(spec["completions"]) == environment.get("SCRIVOLT_PARTS"), "SCRIVOLT_PARTS equal to completions")
    # Retries per part, not over the whole Job, where evictions would use them up.
    expect("backoffLimit" not in spec and spec.get("backoffLimitPerIndex", 0) >= 1, "per-index retries only")
    expect(pod["restartPolicy"] == "Never", "restartPolicy Never (the pod failure policy needs it)")
    rules = spec.get("podFailurePolicy", {}).get("rules", [])
    expect(any(rule["action"] == "Ignore"
               and {"type": "DisruptionTarget"} in [{"type": c["type"]} for c in rule.get("onPodConditions", [])]
               for rule in rules), "evictions and preemptions do not count")
    expect(any(rule["action"] == "FailJob" and rule.get("onExitCodes", {}).get("operator") == "In"
               and rule["onExitCodes"].get("values") == [2] and rule["onExitCodes"].get("containerName") == "convert"
               for rule in rules), "a usage error (status 2) fails the Job")
    # Signals reach the converter: an init that hands them on is PID 1, not a shell.
    command = container.get("command", []) + ["", ""]
    expect(command[0].endswith("/tini") and command[1] == "--", "tini as PID 1")
    script = container.get("command", [""])[-1]
    expect(re.search(r"trap .*kill -s \$signal \$converter", script) is not None, "the shell hands signals on")
    expect("--shard \"auto/$SCRIVOLT_PARTS\"" in script and "--resume" in script, "the task's part, resumed")
    expect("--require-isolation" in script, "--require-isolation")
    expect("part-$((JOB_COMPLETION_INDEX + 1))-of-$SCRIVOLT_PARTS" in script, "reports named by part")
    expect(".attempt-$attempt.jsonl" in script, "a retry keeps the earlier report")
    expect(environment.get("LANG") == "C.UTF-8", "LANG=C.UTF-8")
    expect(environment.get("TMPDIR") == "/tmp", "TMPDIR on the pod's own volume")
    image = container["image"]
    expect(re.search(r"(:[0-9][^:/]*|@sha256:[0-9a-f]{64})$", image) is not None and not image.endswith(":latest"),
           "a version-pinned image")
    volumes = {volume["name"]: volume for volume in pod["volumes"]}
    mounts = {mount["mountPath"]: mount["name"] for mount in container["volumeMounts"]}
    expect("emptyDir" in volumes.get(mounts.get("/tmp"), {}), "an emptyDir for the temporary folder")
    claim = volumes.get(mounts.get("/data"), {}).get("persistentVolumeClaim", {}).get("claimName")
    volume_claim = kinds.get("PersistentVolumeClaim", {})
    expect(volume_claim.get("metadata", {}).get("name") == claim
           and volume_claim.get("spec", {}).get("accessModes") == ["ReadWriteMany"], "the shared volume is ReadWriteMany")
    security = pod.get("securityContext", {})
    expect(security.get("runAsNonRoot") is True, "an ordinary user")
    expect(security.get("seccompProfile", {}).get("type") in ("Unconfined", "Localhost"),
           "a seccomp profile that lets the converter make user namespaces")
    container_security = container.get("securityContext", {})
    expect(container_security.get("allowPrivilegeEscalation") is False, "no privilege escalation (Landlock needs it)")
    expect(container_security.get("capabilities", {}).get("drop") == ["ALL"], "no capabilities")
    expect(pod.get("terminationGracePeriodSeconds", 30) >= 30, "time to end in order after SIGTERM")
    return problems


if __name__ == "__main__":
    found = check(sys.argv[1])
    for problem in found:
        print("missing: " + problem)
    sys.exit(1 if found else 0)
