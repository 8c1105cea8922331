# zandolex-cli in a container, for Kubernetes Indexed Jobs and the like. Built from this
# repository on Debian 12:
#
#   podman build -t zandolex-cli -f Containerfile .      (or: docker build -f Containerfile .)
#   podman run --rm -v "$PWD/photos:/data" zandolex-cli --text 水印 --output-dir /data/out /data/in
#
# The program never needs a display; fonts-noto-cjk gives the default face.
FROM debian:12 AS build
COPY . /src
WORKDIR /src
RUN bash tools/deps.sh build \
 && cmake -S . -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_TESTS=OFF \
 && cmake --build /build -j"$(nproc)" --target zandolex-cli \
 && DESTDIR=/stage cmake --install /build --prefix /usr \
 && { test -x /stage/usr/bin/zandolex-cli \
      || install -D -m 0755 /build/bin/zandolex-cli /stage/usr/bin/zandolex-cli; }

FROM debian:12-slim
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      libqt6core6 libqt6gui6 qt6-qpa-plugins qt6-image-formats-plugins libdeflate0 \
      fonts-noto-cjk \
 && rm -rf /var/lib/apt/lists/*
COPY --from=build /stage/ /
# Outputs go where --output-dir says; a user of its own keeps the image's files read-only.
RUN useradd --create-home --uid 10001 zandolex
USER zandolex
ENV QT_QPA_PLATFORM=offscreen
ENTRYPOINT ["/usr/bin/zandolex-cli"]
CMD ["--help"]
