# zandolex-cli in a container, for Kubernetes Indexed Jobs and the like. Built from this
# repository on Debian 12 (the image name is the one deploy/indexed-job.yaml runs):
#
#   podman build -t registry.example.com/zandolex-cli:latest -f Containerfile .
#   podman run --rm -v "$PWD/photos:/data" registry.example.com/zandolex-cli:latest \
#       --text 水印 --output-dir /data/out /data/in
#
# Whose files: started as root (podman or docker run without --user), the entrypoint takes
# on the owner and group of the mounted /data before it runs the program, so outputs belong
# to whoever owns the photos folder and a user's own folder can be written; under rootless
# podman that owner is the user himself (root inside), under rootful podman or docker it is
# his uid. Started as another user (`--user UID:GID`, or a pod's securityContext, as the Job
# runs it: uid 10001 with fsGroup), it runs as that user unchanged. The program never needs
# a display; fonts-noto-cjk gives the default face.
FROM debian:12 AS build
# The build's packages first, in a layer of their own, so that a change to the sources does
# not fetch them again.
COPY tools/deps.sh /src/tools/deps.sh
RUN bash /src/tools/deps.sh build && rm -rf /var/lib/apt/lists/*
COPY . /src
WORKDIR /src
RUN cmake -S . -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_TESTS=OFF \
 && cmake --build /build -j"$(nproc)" --target zandolex-cli \
 && install -D -m 0755 /build/bin/zandolex-cli /stage/usr/bin/zandolex-cli \
 && install -D -m 0755 deploy/entrypoint.sh /stage/usr/local/bin/zandolex-entrypoint \
 && install -D -m 0644 samples/dusk.png /stage/usr/share/zandolex/check.png
# The runtime's packages are the ones that own the libraries the program links, so a library
# added to the build cannot be left out of the image. A library no package owns fails here.
RUN set -e; : >/stage/runtime-packages; \
    for lib in $(ldd /build/bin/zandolex-cli | awk '$2 == "=>" && $3 ~ /^\// {print $3}'); do \
      owner=""; \
      for path in "$lib" "$(readlink -f "$lib")" "/usr$lib" "${lib#/usr}"; do \
        owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break; \
      done; \
      [ -n "$owner" ] || { echo "no package owns $lib" >&2; exit 1; }; \
      echo "$owner" >>/stage/runtime-packages; \
    done; \
    sort -u -o /stage/runtime-packages /stage/runtime-packages; cat /stage/runtime-packages

FROM debian:12-slim
COPY --from=build /stage/runtime-packages /tmp/runtime-packages
# Qt loads the offscreen platform and the image formats as plugins, which ldd cannot see.
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      $(cat /tmp/runtime-packages) qt6-qpa-plugins qt6-image-formats-plugins fonts-noto-cjk \
 && rm -rf /var/lib/apt/lists/* /tmp/runtime-packages
COPY --from=build /stage/usr/ /usr/
ENV QT_QPA_PLATFORM=offscreen
# A library missing from the image, or a program that cannot mark a picture, fails the build
# rather than the first pod.
RUN if ldd /usr/bin/zandolex-cli | grep 'not found'; then exit 1; fi \
 && zandolex-cli --text 水印 --output /tmp/check.png /usr/share/zandolex/check.png \
 && test -s /tmp/check.png && rm /tmp/check.png
# The user a pod runs as (deploy/indexed-job.yaml sets the same uid and fsGroup).
RUN useradd --create-home --uid 10001 --user-group zandolex
ENTRYPOINT ["/usr/local/bin/zandolex-entrypoint"]
CMD ["--help"]
