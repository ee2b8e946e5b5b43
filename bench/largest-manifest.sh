# Sourced by the benchmarks: the arguments of a `generate` of the largest set
# of components that fits in one manifest (with the istio-csr extra objects
# and the three global scheduling files), relative to test/testdata.
generate_args=(components kubernetes manifest generate --log-level warn
  --approver-policy-plus --cert-manager --csi-driver --csi-driver-spiffe
  --istio-csr --istio-csr-extra-objects-file extra-objects.yaml --trust-manager
  --zelkor-connection --zelkor-enhanced-issuer --zelkor-kubernetes-agent
  --quillet --accept-quillet-tos --aws-privateca-issuer --openshift-routes
  --global-tolerations-file tolerations.yaml --global-affinities-file affinity.yaml
  --global-topology-spread-constraints-file topology.yaml)
